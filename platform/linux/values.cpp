// The values of the seam that Linux reads from the system: a file's bytes
// and the clock. The value types themselves are platform/posix's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
  // One byte past the limit tells a file that grew while it was read: the
  // limit holds all the same.
  std::optional<std::string> bytes = posix::readFrom(
      file.fd, maxLength < SIZE_MAX ? maxLength + 1 : maxLength);
  const int problem = !bytes ? errno : bytes->size() > maxLength ? EFBIG : 0;
  close(file.fd);
  if (problem != 0) {
    return fail(problem);
  }
  return posix::makeData(std::move(*bytes));
}

Date Date::date() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Date(static_cast<double>(now.tv_sec) +
              static_cast<double>(now.tv_nsec) / 1e9);
}

}  // namespace platform
