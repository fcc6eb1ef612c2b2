// The small helpers over POSIX system calls that more than one part of the
// backends, the kit and the tools need, in one place (as libuv keeps its
// uv__ helpers in src/unix/internal.h): error texts, a bounded read, a whole
// write, a link of any length, a folder listing that closes itself.
// Header-only, and it includes nothing of the project.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// "<what>: <the system's text for code>".
inline std::string describeError(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

// The first `maxLength` bytes at most of the file `path` (relative to the
// folder `dirFd`, or to the working folder with AT_FDCWD), opened for
// reading with `flags` added; none, with errno set, when it cannot be opened
// or read. A caller that must know whether the file ended within its limit
// asks for one byte more.
inline std::optional<std::string> readUpTo(int dirFd, const char* path,
                                           std::size_t maxLength,
                                           int flags = 0) {
  const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string bytes;
  char chunk[4096];
  while (bytes.size() < maxLength) {
    const ssize_t count =
        read(fd, chunk, std::min(sizeof chunk, maxLength - bytes.size()));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return count == 0 ? std::optional(std::move(bytes)) : std::nullopt;
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  close(fd);
  return bytes;
}

// Writes all of `bytes` to `fd`, going on after a short write or a signal;
// false, with errno set, when a write fails.
inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// The target of the symbolic link `path` (relative to the folder `dirFd`, or
// to the working folder with AT_FDCWD), however long; none, with errno set,
// when it cannot be read.
inline std::optional<std::string> readLink(int dirFd, const char* path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length =
        readlinkat(dirFd, path, target.data(), target.size());
    if (length < 0) {
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    // The link may be longer than any fixed buffer, so the buffer doubles.
    target.resize(target.size() * 2);
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
// A folder listing, closed when it goes.
using DirPtr = std::unique_ptr<DIR, DirCloser>;

}  // namespace platform::posix
