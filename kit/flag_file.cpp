#include "kit/flag_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/system_calls.h"
#include "contract/agent_flag.h"
#include "kit/whole_file.h"

namespace keepalive {
namespace {

namespace fs = std::filesystem;

// Replaces the flag file with `text`, whole: see writeFlagFile.
std::string replaceFlagFile(const std::string& flagPath,
                            const std::string& text) {
  if (std::string error = whyFlagPathIsUnusable(flagPath); !error.empty()) {
    return error;
  }
  return writeFileWhole(flagPath, text);
}

}  // namespace

std::string whyFlagPathIsUnusable(const std::string& flagPath) {
  struct stat info {};
  if (lstat(flagPath.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR
               ? std::string()
               : base::describeError("cannot inspect " + flagPath, errno);
  }
  if (S_ISLNK(info.st_mode)) {
    return flagPath + " is a symbolic link, not the flag file itself";
  }
  if (S_ISDIR(info.st_mode)) {
    return flagPath + " is a folder, not a file";
  }
  if (!S_ISREG(info.st_mode)) {
    return flagPath + " is not a regular file";
  }
  return {};
}

std::optional<std::string> currentBytes(const std::string& flagPath) {
  std::optional<std::string> bytes =
      base::readUpTo(AT_FDCWD, flagPath.c_str(), agent_flag::kMaxLength + 1,
                     O_NOFOLLOW | O_NONBLOCK);
  if (!bytes || bytes->size() > agent_flag::kMaxLength) {
    return std::nullopt;
  }
  return bytes;
}

std::string disablingMarkPath(const std::string& flagPath) {
  return fs::path(flagPath).parent_path().string() +
         "/.quorvantis.kit.disabling";
}

bool disableUnderWay(const std::string& flagPath) {
  struct stat info {};
  return !flagPath.empty() &&
         lstat(disablingMarkPath(flagPath).c_str(), &info) == 0;
}

std::string writeFlagFile(const std::string& flagPath, std::string_view value) {
  return replaceFlagFile(flagPath, std::string(value) + "\n");
}

std::string writeFlagOff(const std::string& flagPath, std::string* how) {
  if (std::string error = whyFlagPathIsUnusable(flagPath); !error.empty()) {
    return error;
  }
  const std::string error = writeFileWhole(flagPath, "FALSE\n");
  if (error.empty()) {
    return {};
  }
  struct stat info {};
  if (lstat(flagPath.c_str(), &info) != 0 && errno == ENOENT) {
    if (how != nullptr) {
      *how = "no flag file, which reads as off (" + error + ")";
    }
    return {};
  }
  // In place: truncating frees the file's blocks, and writing into them
  // takes no new ones. Not through a link, never blocking on a FIFO, and
  // only a regular file.
  const int fd = open(flagPath.c_str(),
                      O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool written = regular && base::writeAll(fd, "FALSE\n");
    close(fd);
    if (regular) {
      if (how != nullptr) {
        *how = std::string(written ? "written in place"
                                   : "emptied in place, which reads as off") +
               " (" + error + ")";
      }
      return {};
    }
  }
  if (unlink(flagPath.c_str()) == 0 || errno == ENOENT) {
    if (how != nullptr) {
      *how = "removed, which reads as off (" + error + ")";
    }
    return {};
  }
  return error;
}

}  // namespace keepalive
