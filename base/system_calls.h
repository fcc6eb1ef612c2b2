// The small helpers over POSIX system calls that more than one part of the
// backends, the kit and the tools need, in one place: error texts, a
// bounded read, a whole write, a link of any length, a lock waited for a
// bounded time, a folder listing that closes itself.
// Header-only, and it includes nothing of the project.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// "<what>: <the system's text for code>".
inline std::string describeError(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

// The next `maxLength` bytes at most of the open file `fd`, going on after
// a short read or a signal; none, with errno set, when a read fails. A
// caller that must know whether the file ended within its limit asks for
// one byte more.
inline std::optional<std::string> readFrom(int fd, std::size_t maxLength) {
  std::string bytes;
  char chunk[4096];
  while (bytes.size() < maxLength) {
    const ssize_t count =
        read(fd, chunk, std::min(sizeof chunk, maxLength - bytes.size()));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::nullopt;
    }
    if (count == 0) {
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

// The same, of the file `path` (relative to the folder `dirFd`, or to the
// working folder with AT_FDCWD), opened for reading with `flags` added.
inline std::optional<std::string> readUpTo(int dirFd, const char* path,
                                           std::size_t maxLength,
                                           int flags = 0) {
  const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::string> bytes = readFrom(fd, maxLength);
  const int error = errno;
  close(fd);
  errno = error;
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

// How a wait reads the time and pauses: the steady clock and a sleep of
// the calling thread, unless a caller brings its own (a clock its tests
// advance).
struct WaitClock {
  std::chrono::steady_clock::time_point (*now)() =
      &std::chrono::steady_clock::now;
  void (*sleep)(std::chrono::milliseconds) = [](std::chrono::milliseconds d) {
    usleep(static_cast<useconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
  };
};

// An exclusive lock (flock) on the descriptor `fd`, which it owns: taken
// within `wait` on `clock`, and held until this goes and closes the
// descriptor. A holder that never lets go is waited for that long only.
class HeldLock {
 public:
  HeldLock(int fd, std::chrono::milliseconds wait, WaitClock clock = {})
      : fd_(fd) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    const auto deadline = clock.now() + wait;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = errno;
        return;
      }
      if (clock.now() >= deadline) {
        error_ = EWOULDBLOCK;
        return;
      }
      clock.sleep(std::chrono::milliseconds(10));
    }
  }
  ~HeldLock() {
    if (fd_ >= 0) {
      close(fd_);  // releases the lock
    }
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Zero when held; else why not, EWOULDBLOCK when another holder did not
  // let go in time.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
// A folder listing, closed when it goes.
using DirPtr = std::unique_ptr<DIR, DirCloser>;

}  // namespace base
