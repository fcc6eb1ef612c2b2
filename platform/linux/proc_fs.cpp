#include "platform/linux/proc_fs.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/system_calls.h"

namespace platform::linux_backend {
namespace {

// More than a status or command line of any real process needs.
constexpr std::size_t kMaxProcFileLength = 64 * 1024;

std::optional<std::string> readProcFile(pid_t pid, const char* file,
                                        std::size_t maxLength) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
  return posix::readUpTo(AT_FDCWD, path, maxLength);
}

}  // namespace

std::optional<ProcessStatus> readProcessStatus(pid_t pid) {
  const std::optional<std::string> stat = readProcFile(pid, "stat", 1024);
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

bool runsAsStarted(pid_t pid, unsigned long long startTime) {
  const std::optional<ProcessStatus> status = readProcessStatus(pid);
  return status && status->state != 'Z' && status->state != 'X' &&
         status->startTime == startTime;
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
