#include "platform/linux/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/bundle_reader.h"
#include "platform/linux/bundles.h"
#include "platform/linux/opened_applications.h"

namespace platform {
namespace linux_backend {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kExecutableFolder = "/Contents/MacOS/";
// More than a status or command line of any real process needs.
constexpr std::size_t kMaxProcFileLength = 64 * 1024;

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

// Reads a small /proc file of `pid` whole, or gives none.
std::optional<std::string> readProcFile(int procFd, const char* pid,
                                        const char* file) {
  const std::string path = std::string(pid) + "/" + file;
  const int fd = openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string content;
  char chunk[4096];
  ssize_t count;
  while ((count = read(fd, chunk, sizeof chunk)) > 0 &&
         content.size() < kMaxProcFileLength) {
    content.append(chunk, static_cast<std::size_t>(count));
  }
  close(fd);
  if (count < 0) {
    return std::nullopt;
  }
  return content;
}

// The target of /proc/<pid>/exe as the process was started: the kernel marks
// an executable removed or replaced since then with " (deleted)". Gives none
// with errno set when the link cannot be read.
std::optional<std::string> executablePath(int procFd, const char* pid) {
  const std::string link = std::string(pid) + "/exe";
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length =
        readlinkat(procFd, link.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::nullopt;  // gone, a zombie, not ours, or not dumpable
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    // The link may be longer than any fixed buffer, so the buffer doubles.
    target.resize(target.size() * 2);
  }
  if (target.ends_with(kDeletedSuffix)) {
    // A file may really be named so: the mark goes only when the path does
    // not lead to the running executable itself.
    struct stat running {};
    struct stat named {};
    const bool sameFile = fstatat(procFd, link.c_str(), &running, 0) == 0 &&
                          stat(target.c_str(), &named) == 0 &&
                          running.st_dev == named.st_dev &&
                          running.st_ino == named.st_ino;
    if (!sameFile) {
      target.resize(target.size() - kDeletedSuffix.size());
    }
  }
  return target;
}

// The effective user of a process, from its own credentials: a process that
// made itself non-dumpable has its /proc folder owned by root, but its
// status still names the user it runs as.
std::optional<uid_t> effectiveUserOf(int procFd, const char* pid) {
  const std::optional<std::string> status = readProcFile(procFd, pid, "status");
  if (!status) {
    return std::nullopt;
  }
  const std::size_t line = status->find("\nUid:");
  if (line == std::string::npos) {
    return std::nullopt;
  }
  // "Uid:" real, effective, saved, file-system.
  unsigned long real = 0;
  unsigned long effective = 0;
  if (std::sscanf(status->c_str() + line + 5, "%lu %lu", &real, &effective) !=
      2) {
    return std::nullopt;
  }
  return static_cast<uid_t>(effective);
}

// The path a process of this user was started by, when its executable link
// cannot be read (it made itself non-dumpable): the first argument the kernel
// recorded at exec. Only an absolute path is taken.
std::optional<std::string> startPath(int procFd, const char* pid) {
  const std::optional<std::string> cmdline =
      readProcFile(procFd, pid, "cmdline");
  if (!cmdline || cmdline->empty() || (*cmdline)[0] != '/') {
    return std::nullopt;
  }
  return cmdline->substr(0, cmdline->find('\0'));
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
  const std::size_t open = stat.find('(');
  const bool fileReader =
      open != std::string_view::npos && open < close &&
      stat.substr(open + 1, close - open - 1) == kFileReaderName;
  ProcessStatus status{stat[close + 2], 0, fileReader};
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
  // Processes that run from a bundle, and each bundle once: /proc is read
  // here, and the bundles' own files, which other programs control, only by
  // the readers.
  struct Candidate {
    pid_t pid;
    std::size_t bundle;
    bool ownerKnown;  // already found to be this user's
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> bundles;
  while (const dirent* entry = readdir(proc.get())) {
    if (!linux_backend::isPid(entry->d_name)) {
      continue;
    }
    // Most processes run from no bundle: their link is read once, into a
    // buffer on the stack, and they cost no more than that.
    char link[32];
    std::snprintf(link, sizeof link, "%.20s/exe", entry->d_name);
    char target[PATH_MAX];
    const ssize_t length = readlinkat(procFd, link, target, sizeof target);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof target &&
        std::string_view(target, static_cast<std::size_t>(length))
                .find(linux_backend::kExecutableFolder) ==
            std::string_view::npos) {
      continue;
    }
    std::optional<std::string> exe =
        length >= 0 ? linux_backend::executablePath(procFd, entry->d_name)
                    : std::nullopt;
    bool ownerKnown = false;
    if (length < 0 && errno == EACCES) {
      // Not dumpable, or another user's: only a process of this user is
      // asked where it was started from.
      ownerKnown =
          linux_backend::effectiveUserOf(procFd, entry->d_name) == geteuid();
      if (ownerKnown) {
        exe = linux_backend::startPath(procFd, entry->d_name);
      }
    }
    const std::optional<std::string_view> bundle =
        exe ? linux_backend::bundleOfExecutable(*exe) : std::nullopt;
    if (!bundle) {
      continue;
    }
    const auto known = std::find(bundles.begin(), bundles.end(), *bundle);
    candidates.push_back(Candidate{
        static_cast<pid_t>(std::atoi(entry->d_name)),
        static_cast<std::size_t>(known - bundles.begin()), ownerKnown});
    if (known == bundles.end()) {
      bundles.emplace_back(*bundle);
    }
  }
  const std::vector<std::optional<linux_backend::BundleInfo>> infos =
      linux_backend::readBundleInfos(bundles);
  for (const Candidate& candidate : candidates) {
    const auto& info = infos[candidate.bundle];
    if (!info || info->identifier != bundleId) {
      continue;
    }
    const std::string pid = std::to_string(candidate.pid);
    if (!candidate.ownerKnown &&
        linux_backend::effectiveUserOf(procFd, pid.c_str()) != geteuid()) {
      continue;
    }
    const auto status = linux_backend::readProcessStatus(candidate.pid);
    if (status && status->state != 'Z' && status->state != 'X' &&
        !status->fileReader) {
      found.push_back(linux_backend::makeRunningApplication(candidate.pid,
                                                            status->startTime));
    }
  }
  // Applications the workspace opened count by how they were opened, also
  // when their executable is a script and runs another program. Callers ask
  // whether any runs, so the records are read only when no executable said
  // so already.
  if (found.empty()) {
    for (const auto& opened : linux_backend::openedApplications(bundleId)) {
      found.push_back(
          linux_backend::makeRunningApplication(opened.pid, opened.startTime));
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
