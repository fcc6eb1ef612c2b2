#include "kit/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/system_calls.h"

namespace keepalive {
namespace {

namespace fs = std::filesystem;

std::string describeErrno(const std::string& what) {
  return base::describeError(what, errno);
}

}  // namespace

std::string makeFolders(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return "cannot create " + folder + ": " + error.message();
  }
  return {};
}

std::string writeFileWhole(const std::string& filePath, std::string_view text) {
  const fs::path path(filePath);
  const std::string folder = path.parent_path().string();
  if (std::string error = makeFolders(folder); !error.empty()) {
    return error;
  }
  std::string temporary = folder + "/." + path.filename().string() + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    return describeErrno("cannot write in " + folder);
  }
  const bool written =
      base::writeAll(fd, text) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    unlink(temporary.c_str());
    errno = written ? errno : writeError;
    return describeErrno("cannot write " + temporary);
  }
  if (rename(temporary.c_str(), filePath.c_str()) != 0) {
    const std::string error = describeErrno("cannot replace " + filePath);
    unlink(temporary.c_str());
    return error;
  }
  return {};
}

void restoreFile(const std::string& filePath,
                 const std::optional<std::string>& before) {
  if (before) {
    writeFileWhole(filePath, *before);
  } else {
    unlink(filePath.c_str());
  }
}

}  // namespace keepalive
