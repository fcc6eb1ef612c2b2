// Opening applications. Launches run one at a time on a thread of the
// workspace's own, so the caller never waits and two requests for the same
// bundle cannot both start it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/bundle_reader.h"
#include "platform/linux/bundles.h"
#include "platform/linux/opened_applications.h"
#include "platform/linux/proc_fs.h"
#include "platform/linux/running_applications.h"
#include "platform/macos_services.h"

extern char** environ;

namespace platform {

struct WorkspaceOpenConfiguration::Impl {
  bool activates = true;
};

WorkspaceOpenConfiguration::WorkspaceOpenConfiguration()
    : impl_(std::make_unique<Impl>()) {}
WorkspaceOpenConfiguration::~WorkspaceOpenConfiguration() = default;
void WorkspaceOpenConfiguration::setActivates(bool activates) {
  impl_->activates = activates;
}
bool WorkspaceOpenConfiguration::activates() const { return impl_->activates; }

namespace linux_backend {
namespace {

// What the two forked processes tell the launching thread, one record each,
// small enough for the pipe to keep whole.
struct SpawnReport {
  enum Kind : int { kStarted, kForkFailed, kExecFailed } kind;
  int value;  // the pid, or errno
};

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;
};

void writeReport(int fd, SpawnReport report) {
  while (write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// Runs in the grandchild, between fork and exec: only async-signal-safe
// calls from here on. It execs only once the launching thread has said go
// on `goFd`: should the caller's process end first (the graceful quit came
// while this launch was under way), the pipe closes unsaid and nothing is
// started on its behalf.
[[noreturn]] void execDetached(char* const argv[], char* const envp[],
                               int reportFd, int goFd, long maxFd) {
  char go = 0;
  ssize_t count;
  while ((count = read(goFd, &go, 1)) < 0 && errno == EINTR) {
  }
  if (count != 1) {
    writeReport(reportFd, {SpawnReport::kExecFailed, ECANCELED});
    _exit(127);
  }
  setsid();
  if (chdir("/") != 0) {
    writeReport(reportFd, {SpawnReport::kExecFailed, errno});
    _exit(127);
  }
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) {
    writeReport(reportFd, {SpawnReport::kExecFailed, errno});
    _exit(127);
  }
  for (int target = 0; target <= 2; ++target) {
    dup2(null, target);
  }
  if (null > 2) {
    close(null);
  }
  // No descriptor of the caller may reach the application; the report pipe
  // is close-on-exec already, so marking them all keeps it open until exec.
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < maxFd; ++fd) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // Signal masks and ignored signals survive exec; the application starts
  // with the defaults instead of whatever the launching thread had.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) {
      sigaction(signal, &defaults, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  writeReport(reportFd, {SpawnReport::kExecFailed, errno});
  _exit(127);
}

constexpr std::string_view kIdentifierVariable = "__CFBundleIdentifier=";

// Starts `executable` as a grandchild that the intermediate child leaves to
// init (or the nearest subreaper), so it is never the caller's child. Its
// environment is the caller's with __CFBundleIdentifier set to `identifier`,
// as macOS gives an application it opens.
SpawnResult spawnDetached(std::string executable,
                          const std::string& identifier) {
  char* const argv[] = {executable.data(), nullptr};
  // Built before fork: only async-signal-safe calls may follow it.
  std::string variable = std::string(kIdentifierVariable) + identifier;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kIdentifierVariable)) {
      envp.push_back(*entry);
    }
  }
  envp.push_back(variable.data());
  envp.push_back(nullptr);
  const long maxFd = sysconf(_SC_OPEN_MAX);
  int pipeFds[2];
  int goFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    return {-1, errno};
  }
  if (pipe2(goFds, O_CLOEXEC) != 0) {
    const int error = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    return {-1, error};
  }
  const pid_t middle = fork();
  if (middle == 0) {
    close(pipeFds[0]);
    close(goFds[1]);  // only the caller's process may say go
    const pid_t child = fork();
    if (child == 0) {
      execDetached(argv, envp.data(), pipeFds[1], goFds[0], maxFd);
    }
    writeReport(pipeFds[1], child < 0
                                ? SpawnReport{SpawnReport::kForkFailed, errno}
                                : SpawnReport{SpawnReport::kStarted, child});
    _exit(0);
  }
  const int forkError = errno;
  close(pipeFds[1]);
  close(goFds[0]);
  if (middle > 0) {
    const char go = 1;
    while (write(goFds[1], &go, 1) < 0 && errno == EINTR) {
    }
  }
  close(goFds[1]);
  SpawnResult result;
  if (middle < 0) {
    result.error = forkError;
  } else {
    // EOF comes once the intermediate has exited and the grandchild has
    // either exec'd (closing its end) or reported why it could not.
    SpawnReport report{};
    ssize_t count;
    while ((count = read(pipeFds[0], &report, sizeof report)) != 0) {
      if (count < 0) {
        if (errno == EINTR) {
          continue;
        }
        result.error = errno;
        break;
      }
      if (static_cast<std::size_t>(count) != sizeof report) {
        result.error = EIO;
        break;
      }
      if (report.kind == SpawnReport::kStarted) {
        result.pid = report.value;
      } else {
        result.error = report.value;
      }
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (result.error == 0 && result.pid < 0) {
      result.error = ECHILD;
    }
  }
  close(pipeFds[0]);
  if (result.error != 0) {
    result.pid = -1;
  }
  return result;
}

Error launchError(int code, const std::string& bundle,
                  const std::string& what) {
  return Error{"NSPOSIXErrorDomain", code,
               "cannot open " + bundle + ": " + what};
}

// The real path of `path`, or none.
std::optional<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(
      realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    return std::nullopt;
  }
  return std::string(real.get());
}

// An exclusive lock that every launcher of this backend takes around "is it
// running? start it", so that two agents, in two processes, never both start
// the application: on a lock file of the bundle identifier in the
// notification folder (two copies of one application share it), or, without
// an identifier or that folder, on the bundle's own folder. A holder that
// never lets go (no launcher holds it longer than one start) is waited for a
// bounded time only.
class LaunchLock {
 public:
  LaunchLock(const std::string& bundle, const std::string& identifier)
      : fd_(identifier.empty() ? -1 : openLaunchLock(identifier)) {
    if (fd_ < 0) {
      fd_ = open(bundle.c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = errno;
        return;
      }
      usleep(kPauseMicroseconds);
    }
    error_ = EWOULDBLOCK;
  }
  ~LaunchLock() {
    if (fd_ >= 0) {
      close(fd_);  // releases the lock
    }
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;

  // Zero when held, else why not.
  int error() const { return error_; }

 private:
  static constexpr int kAttempts = 500;
  static constexpr useconds_t kPauseMicroseconds = 10'000;  // 5 s in all
  int fd_;
  int error_ = 0;
};

void launch(const std::string& requested,
            const OpenApplicationCompletion& done) {
  auto fail = [&](int code, const std::string& what) {
    done(std::nullopt, launchError(code, requested, what));
  };
  const std::optional<std::string> bundle = resolved(requested);
  if (!bundle) {
    return fail(ENOENT, "no such bundle");
  }
  // The bundle may lie on a mount that stops answering: its Info.plist is
  // read as any other bundle's, with a bounded wait.
  const BundleVerdict verdict = readBundleInfos({*bundle}).front();
  if (!verdict.judged) {
    return fail(ETIMEDOUT, "Contents/Info.plist could not be read in time");
  }
  const std::optional<BundleInfo>& info = verdict.info;
  if (!info) {
    return fail(ENOENT, "no readable Contents/Info.plist");
  }
  // The executable must be a file of Contents/MacOS itself, where the scan
  // of running applications will look for it: a name that climbs out, or a
  // link that leads out, would run a program from elsewhere that is never
  // seen running, and so started again at every check.
  const std::string& name = info->executable;
  const std::string macOS = *bundle + "/Contents/MacOS/";
  const std::optional<std::string> executable =
      name.empty() || name == "." || name == ".." ||
              name.find('/') != std::string::npos
          ? std::nullopt
          : resolved(macOS + name);
  if (!executable) {
    return fail(ENOENT, "no valid CFBundleExecutable");
  }
  if (!executable->starts_with(macOS) ||
      executable->find('/', macOS.size()) != std::string::npos) {
    return fail(EACCES, "the executable lies outside Contents/MacOS");
  }
  const LaunchLock lock(*bundle, info->identifier);
  if (lock.error() != 0) {
    return fail(lock.error(), "cannot take the launch lock");
  }
  if (!info->identifier.empty()) {
    auto running = RunningApplication::runningApplicationsWithBundleIdentifier(
        info->identifier);
    if (!running.empty()) {
      return done(std::move(running.front()), std::nullopt);
    }
  }
  // A process that runs from this very bundle is this application, even
  // while its Info.plist is not known: other bundles' files may be slow.
  auto fromBundle = processesRunningFrom(*bundle);
  if (!fromBundle.empty()) {
    return done(std::move(fromBundle.front()), std::nullopt);
  }
  // Once this returns the executable has been exec'd, so the scan sees it
  // before the lock goes.
  const SpawnResult spawned = spawnDetached(*executable, info->identifier);
  if (spawned.pid < 0) {
    return fail(spawned.error, std::strerror(spawned.error));
  }
  // An application that already ended has no start time left to read; its
  // handle then answers that it no longer runs.
  const auto status = readProcessStatus(spawned.pid);
  if (status && !info->identifier.empty()) {
    recordOpenedApplication(spawned.pid, status->startTime, info->identifier);
  }
  done(makeRunningApplication(spawned.pid, status ? status->startTime : 0),
       std::nullopt);
}

class Launcher {
 public:
  void enqueue(std::string bundle, OpenApplicationCompletion completion) {
    std::unique_lock lock(mutex_);
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { serve(); });
      } catch (const std::system_error& error) {
        // No thread can be had (a process limit): the request fails here,
        // and the next one tries again.
        lock.unlock();
        if (completion) {
          completion(std::nullopt, launchError(error.code().value(), bundle,
                                               "no thread to launch on: " +
                                                   std::string(error.what())));
        }
        return;
      }
    }
    requests_.emplace_back(std::move(bundle), std::move(completion));
    ready_.notify_one();
  }

 private:
  void serve() {
    // Every launch forks from this thread: the fork bears its name until it
    // execs, and is not taken for one more instance of this program.
    prctl(PR_SET_NAME, kLauncherName, 0, 0, 0);
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !requests_.empty(); });
      auto [bundle, completion] = std::move(requests_.front());
      requests_.pop_front();
      lock.unlock();
      launch(
          bundle, completion ? completion
                             : [](std::optional<RunningApplication>,
                                  std::optional<Error>) {});
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<std::string, OpenApplicationCompletion>> requests_;
  std::thread worker_;
};

// Never destroyed: its thread may be in the middle of a launch when the
// process exits, and is simply ended with it.
Launcher& launcher() {
  static Launcher& instance = *new Launcher;
  return instance;
}

}  // namespace
}  // namespace linux_backend

Workspace& Workspace::sharedWorkspace() {
  static Workspace workspace;
  return workspace;
}

void Workspace::openApplicationAtURL(
    const FileURL& url, const WorkspaceOpenConfiguration& /*configuration*/,
    OpenApplicationCompletion completion) {
  // Activation needs no step of its own: there is no desktop to bring the
  // application to the front of.
  linux_backend::launcher().enqueue(url.path(), std::move(completion));
}

}  // namespace platform
