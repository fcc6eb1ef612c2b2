// For the FUSE servers of the tests: the pid of a caller that a request
// leaves stuck, appended to `log`, so that a test counts its own stuck
// callers whatever else reads other mounts on the machine.
#pragma once

#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <string>

namespace testing_support {

inline void logStuckCaller(const std::string& log) {
  const std::string line = std::to_string(fuse_get_context()->pid) + "\n";
  const int fd =
      ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written =
        ::write(fd, line.data(), line.size());
    ::close(fd);
  }
}

}  // namespace testing_support
