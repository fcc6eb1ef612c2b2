// Opening and reading a file the way every read through the seam must, on
// any POSIX backend: whatever lies at the path may be hostile.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/system_calls.h"
#include "platform/macos_services.h"

namespace platform::posix {

struct CheckedFile {
  int fd = -1;    // open for reading, when error is 0
  int error = 0;  // the errno of why not
  std::size_t size = 0;
};

// Opens `path` without blocking (a FIFO or a device cannot hold the caller)
// and with O_NOCTTY (a terminal never becomes the controlling terminal of a
// process that leads its session), then checks the open file itself: EISDIR
// for a folder, EINVAL for anything else that is not a regular file, EFBIG
// for one longer than `maxLength`. The caller closes `fd`.
inline CheckedFile openRegularFile(const std::string& path,
                                   std::size_t maxLength) {
  CheckedFile file;
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) {
    file.error = errno;
    return file;
  }
  struct stat info {};
  if (fstat(file.fd, &info) != 0) {
    file.error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    file.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (static_cast<std::uintmax_t>(info.st_size) > maxLength) {
    file.error = EFBIG;
  }
  if (file.error != 0) {
    close(file.fd);
    file.fd = -1;
    return file;
  }
  file.size = static_cast<std::size_t>(info.st_size);
  return file;
}

// The bytes of the file at `path`, opened as above and read from that very
// descriptor, never more than `maxLength` of them. The size the open file
// gave bounds the read: a file that grew meanwhile gives the bytes it had
// then, and one that shrank what is left, without a read to find the end.
// A file whose size says nothing (procfs gives 0 for what it makes as it is
// read) is read to its end, and is EFBIG past the limit. None otherwise,
// with `error`, when given, holding the POSIX error and the path.
inline std::optional<std::string> readRegularFile(const std::string& path,
                                                  std::size_t maxLength,
                                                  Error* error) {
  const CheckedFile file = openRegularFile(path, maxLength);
  std::optional<std::string> bytes;
  int problem = file.error;
  if (problem == 0) {
    const std::size_t wanted =
        file.size > 0 ? file.size
                      : (maxLength < SIZE_MAX ? maxLength + 1 : maxLength);
    bytes = base::readFrom(file.fd, wanted);
    problem = !bytes ? errno : bytes->size() > maxLength ? EFBIG : 0;
    close(file.fd);
  }
  if (problem == 0) {
    return bytes;
  }
  if (error != nullptr) {
    *error = Error{"NSPOSIXErrorDomain", problem,
                   base::describeError(path, problem)};
  }
  return std::nullopt;
}

}  // namespace platform::posix
