#include "platform/linux/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/bundles.h"

namespace platform {
namespace linux_backend {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool isPid(const char* name) {
  if (*name == '\0') {
    return false;
  }
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') {
      return false;
    }
  }
  return true;
}

// The target of /proc/<pid>/exe as the process was started: the kernel marks
// an executable removed or replaced since then with " (deleted)".
std::optional<std::string> executablePath(int procFd, const char* pid) {
  const std::string link = std::string(pid) + "/exe";
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length =
        readlinkat(procFd, link.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::nullopt;  // gone, a zombie, or not ours to inspect
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    // The link may be longer than any fixed buffer, so the buffer doubles.
    target.resize(target.size() * 2);
  }
  if (target.ends_with(kDeletedSuffix)) {
    target.resize(target.size() - kDeletedSuffix.size());
  }
  return target;
}

bool ownedByCurrentUser(int procFd, const char* pid) {
  struct stat info {};
  return fstatat(procFd, pid, &info, 0) == 0 && info.st_uid == geteuid();
}

}  // namespace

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

bool isAlive(const RunningApplication::Impl& process) {
  const std::optional<ProcessStatus> status = readProcessStatus(process.pid);
  return status && status->state != 'Z' && status->state != 'X' &&
         status->startTime == process.startTime;
}

RunningApplication makeRunningApplication(pid_t pid,
                                          unsigned long long startTime) {
  return RunningApplication(std::make_shared<const RunningApplication::Impl>(
      RunningApplication::Impl{pid, startTime}));
}

}  // namespace linux_backend

std::vector<RunningApplication>
RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleId) {
  std::vector<RunningApplication> found;
  std::unique_ptr<DIR, linux_backend::DirCloser> proc(opendir("/proc"));
  if (!proc || bundleId.empty()) {
    return found;
  }
  const int procFd = dirfd(proc.get());
  // Many processes share one bundle; each Info.plist is parsed once a query.
  std::vector<std::pair<std::string, bool>> bundlesSeen;
  while (const dirent* entry = readdir(proc.get())) {
    if (!linux_backend::isPid(entry->d_name)) {
      continue;
    }
    const std::optional<std::string> exe =
        linux_backend::executablePath(procFd, entry->d_name);
    if (!exe) {
      continue;
    }
    const std::optional<std::string_view> bundle =
        linux_backend::bundleOfExecutable(*exe);
    if (!bundle) {
      continue;
    }
    auto seen = bundlesSeen.begin();
    while (seen != bundlesSeen.end() && seen->first != *bundle) {
      ++seen;
    }
    if (seen == bundlesSeen.end()) {
      const auto info = linux_backend::readBundleInfo(std::string(*bundle));
      bundlesSeen.emplace_back(std::string(*bundle),
                               info && info->identifier == bundleId);
      seen = std::prev(bundlesSeen.end());
    }
    if (!seen->second ||
        !linux_backend::ownedByCurrentUser(procFd, entry->d_name)) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    const auto status = linux_backend::readProcessStatus(pid);
    if (status && status->state != 'Z' && status->state != 'X') {
      found.push_back(
          linux_backend::makeRunningApplication(pid, status->startTime));
    }
  }
  return found;
}

RunningApplication::RunningApplication(std::shared_ptr<const Impl> impl)
    : impl_(std::move(impl)) {}

bool RunningApplication::activateWithOptions(
    ApplicationActivationOptions /*options*/) const {
  // No desktop is assumed on Linux: there is nothing to bring to the front,
  // so the request is taken exactly while the process exists.
  return linux_backend::isAlive(*impl_);
}

int RunningApplication::processIdentifier() const {
  return static_cast<int>(impl_->pid);
}

}  // namespace platform
