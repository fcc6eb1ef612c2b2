#include "platform/linux/proc_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform::linux_backend {

std::optional<ProcessStatus> readProcessStatus(pid_t pid) {
  std::array<char, 64> path{};
  std::snprintf(path.data(), path.size(), "/proc/%d/stat",
                static_cast<int>(pid));
  const int fd = open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::array<char, 1024> buffer{};
  const ssize_t length = read(fd, buffer.data(), buffer.size() - 1);
  close(fd);
  if (length <= 0) {
    return std::nullopt;
  }
  // The command name in parentheses may itself hold spaces and parentheses,
  // so the fields are counted from the last ')'.
  const std::string_view stat(buffer.data(), static_cast<std::size_t>(length));
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) {
    return std::nullopt;
  }
  ProcessStatus status{stat[close + 2], 0};
  // Field 22, starttime, is the 20th field after the command name.
  std::size_t position = close + 2;
  for (int field = 1; field < 20; ++field) {
    position = stat.find(' ', position);
    if (position == std::string_view::npos) {
      return std::nullopt;
    }
    ++position;
  }
  status.startTime = std::strtoull(stat.data() + position, nullptr, 10);
  return status;
}

bool isOtherThanAHelper(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;  // ended since the scan
  }
  char name[32];
  const ssize_t length = read(fd, name, sizeof name);
  close(fd);
  if (length <= 0) {
    return false;
  }
  // The name, then a line break.
  const std::string_view comm(name, static_cast<std::size_t>(length));
  return comm != std::string(kFileReaderName) + "\n" &&
         comm != std::string(kLauncherName) + "\n";
}

}  // namespace platform::linux_backend
