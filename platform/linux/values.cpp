// The values of the seam that Linux reads from the system: a file's bytes
// and the clock. The value types themselves are platform/posix's.

#include <ctime>
#include <string>
#include <utility>

#include "platform/macos_services.h"
#include "platform/posix/checked_open.h"
#include "platform/posix/posix_values.h"

namespace platform {

std::optional<Data> Data::dataWithContentsOfURL(const FileURL& url,
                                                DataReadingOptions /*options*/,
                                                Error* error,
                                                std::size_t maxLength) {
  std::optional<std::string> bytes =
      posix::readRegularFile(url.path(), maxLength, error);
  if (!bytes) {
    return std::nullopt;
  }
  return posix::makeData(std::move(*bytes));
}

Date Date::date() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Date(static_cast<double>(now.tv_sec) +
              static_cast<double>(now.tv_nsec) / 1e9);
}

double secondsSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace platform
