// The values of the seam that Linux reads from the system: a file's bytes
// and the clock. The value types themselves are platform/posix's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/macos_services.h"
#include "platform/posix/checked_open.h"
#include "platform/posix/posix_values.h"
#include "platform/posix/system_calls.h"

namespace platform {

std::optional<Data> Data::dataWithContentsOfURL(const FileURL& url,
                                                DataReadingOptions /*options*/,
                                                Error* error,
                                                std::size_t maxLength) {
  const std::string path = url.path();
  auto fail = [&](int code) -> std::optional<Data> {
    if (error != nullptr) {
      *error =
          Error{"NSPOSIXErrorDomain", code, posix::describeError(path, code)};
    }
    return std::nullopt;
  };
  const posix::CheckedFile file = posix::openRegularFile(path, maxLength);
  if (file.error != 0) {
    return fail(file.error);
  }
  const int fd = file.fd;
  int problem = 0;
  std::string bytes;
  bytes.reserve(file.size);
  char chunk[16384];
  for (;;) {
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      problem = errno;
      break;
    }
    if (count == 0) {
      break;
    }
    // The file may grow while it is read; the limit holds all the same.
    if (static_cast<std::size_t>(count) > maxLength - bytes.size()) {
      problem = EFBIG;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  close(fd);
  if (problem != 0) {
    return fail(problem);
  }
  return posix::makeData(std::move(bytes));
}

Date Date::date() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Date(static_cast<double>(now.tv_sec) +
              static_cast<double>(now.tv_nsec) / 1e9);
}

}  // namespace platform
