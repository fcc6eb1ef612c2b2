#include "platform/linux/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/system_calls.h"

namespace platform::linux_backend {
namespace {

// More than a status or command line of any real process needs.
constexpr std::size_t kMaxProcFileLength = 64 * 1024;

std::optional<std::string> readProcFile(pid_t pid, const char* file,
                                        std::size_t maxLength) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
  return base::readUpTo(AT_FDCWD, path, maxLength);
}

// The first child: forks the new process with the raw system call, tells
// its pid (or -errno) and ends.
[[noreturn]] __attribute__((no_sanitize("address", "thread", "undefined"),
                            noinline)) void
forkAndLeave(void (*body)(void*), void* argument, int pidOut) {
  // clone with only SIGCHLD is fork; the raw call passes no sanitizer.
  const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child == 0) {
    body(argument);
  }
  const int value = child > 0 ? static_cast<int>(child) : -errno;
  syscall(SYS_write, pidOut, &value, sizeof value);
  syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

}  // namespace

__attribute__((no_sanitize("address", "thread", "undefined"))) void
holdIfTested(HeldHelper helper) {
  if (helper == heldHelperForTesting) {
    syscall(SYS_kill, syscall(SYS_getpid), SIGSTOP);
  }
}

pid_t forkDetached(void (*body)(void* argument), void* argument) {
  int told[2];
  if (pipe2(told, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t first = fork();
  if (first == 0) {
    forkAndLeave(body, argument, told[1]);
  }
  int value = -errno;
  close(told[1]);
  if (first > 0) {
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    // It has ended, so its word is in the pipe.
    ssize_t count;
    while ((count = read(told[0], &value, sizeof value)) < 0 &&
           errno == EINTR) {
    }
    value = count == sizeof value ? value : -ECHILD;
  }
  close(told[0]);
  if (value <= 0) {
    errno = value < 0 ? -value : ECHILD;
    return -1;
  }
  return value;
}

__attribute__((no_sanitize("address", "thread", "undefined"))) void
closeDescriptorsFrom(int first, long maxFd, bool onExec) {
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U,
              onExec ? 4U /* CLOSE_RANGE_CLOEXEC */ : 0U) == 0) {
    return;
  }
  for (long fd = first; fd < maxFd; ++fd) {
    if (onExec) {
      syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    } else {
      syscall(SYS_close, fd);
    }
  }
}

namespace {

// The state and start time in the text of a stat file (/proc/<pid>/stat,
// or a thread's), or none when it cannot be read.
std::optional<ProcessStatus> parseStatus(
    const std::optional<std::string>& stat) {
  // The command name in parentheses may itself hold spaces and parentheses,
  // so the fields are counted from the last ')'.
  const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
  if (close == std::string::npos || close + 2 >= stat->size()) {
    return std::nullopt;
  }
  ProcessStatus status{(*stat)[close + 2], 0};
  // Field 22, starttime, is the 20th field after the command name.
  std::size_t position = close + 2;
  for (int field = 1; field < 20; ++field) {
    position = stat->find(' ', position);
    if (position == std::string::npos) {
      return std::nullopt;
    }
    ++position;
  }
  status.startTime = std::strtoull(stat->c_str() + position, nullptr, 10);
  return status;
}

}  // namespace

std::optional<ProcessStatus> readProcessStatus(pid_t pid) {
  return parseStatus(readProcFile(pid, "stat", 1024));
}

namespace {

bool hasEnded(char state) { return state == 'Z' || state == 'X'; }

// Whether a thread of the process `pid` other than its first one runs.
bool anotherThreadRuns(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  const base::DirPtr tasks(opendir(path));
  if (!tasks) {
    return false;
  }
  while (const dirent* entry = readdir(tasks.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' ||
        std::atoi(entry->d_name) == pid) {
      continue;
    }
    char task[32];
    std::snprintf(task, sizeof task, "task/%.20s/stat", entry->d_name);
    const std::optional<ProcessStatus> status =
        parseStatus(readProcFile(pid, task, 1024));
    if (status && !hasEnded(status->state)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool runsAsStarted(pid_t pid, unsigned long long startTime) {
  const std::optional<ProcessStatus> status = readProcessStatus(pid);
  return status && status->startTime == startTime &&
         (!hasEnded(status->state) || anotherThreadRuns(pid));
}

std::optional<ThreadLink> linkOfAnotherThread(int processFd) {
  const int tasksFd =
      openat(processFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasksFd < 0) {
    return std::nullopt;
  }
  const base::DirPtr tasks(fdopendir(tasksFd));
  if (!tasks) {
    close(tasksFd);
    return std::nullopt;
  }
  while (const dirent* entry = readdir(tasks.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
      continue;
    }
    const std::string link = std::string(entry->d_name) + "/exe";
    if (std::optional<std::string> target =
            base::readLink(tasksFd, link.c_str())) {
      return ThreadLink{"task/" + link, std::move(*target)};
    }
  }
  return std::nullopt;
}

bool isOtherThanAHelper(pid_t pid) {
  // The name, then a line break; none once it has ended since the scan.
  const std::optional<std::string> comm = readProcFile(pid, "comm", 32);
  return comm && !comm->empty() &&
         *comm != std::string(kFileReaderName) + "\n" &&
         *comm != std::string(kLauncherName) + "\n";
}

std::optional<uid_t> effectiveUserOf(pid_t pid) {
  const std::optional<std::string> status =
      readProcFile(pid, "status", kMaxProcFileLength);
  const std::size_t line = status ? status->find("\nUid:") : std::string::npos;
  // "Uid:" real, effective, saved, file-system.
  unsigned long real = 0;
  unsigned long effective = 0;
  if (line == std::string::npos ||
      std::sscanf(status->c_str() + line + 5, "%lu %lu", &real, &effective) !=
          2) {
    return std::nullopt;
  }
  return static_cast<uid_t>(effective);
}

std::optional<std::string> startPath(pid_t pid) {
  const std::optional<std::string> cmdline =
      readProcFile(pid, "cmdline", kMaxProcFileLength);
  if (!cmdline || cmdline->empty() || (*cmdline)[0] != '/') {
    return std::nullopt;
  }
  return cmdline->substr(0, cmdline->find('\0'));
}

}  // namespace platform::linux_backend
