// Opening applications. Launches run one at a time on a thread of the
// workspace's own, so the caller never waits and two requests for the same
// bundle cannot both start it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/system_calls.h"
#include "platform/linux/bundle_reader.h"
#include "platform/linux/bundles.h"
#include "platform/linux/opened_applications.h"
#include "platform/linux/processes.h"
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

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;
};

// What the application's process needs between fork and exec, all built
// before the fork.
struct ExecJob {
  char* const* argv;
  char* const* envp;
  int reportFd;  // takes the errno of a failed exec; closes on exec
  int goFd;      // the launching thread says go here
  int goWriteFd;
  long maxFd;
};

void report(int fd, int error) {
  while (write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

// Runs between fork and exec: only async-signal-safe calls from here on.
// It execs only once the launching thread has said go: should the caller's
// process end first (the graceful quit came while this launch was under
// way), the pipe closes unsaid and nothing is started on its behalf.
[[noreturn]] void execApplication(void* argument) {
  holdIfTested(HeldHelper::kLauncher);
  const ExecJob& job = *static_cast<const ExecJob*>(argument);
  close(job.goWriteFd);  // only the caller's process may say go
  char go = 0;
  ssize_t count;
  while ((count = read(job.goFd, &go, 1)) < 0 && errno == EINTR) {
  }
  if (count != 1) {
    report(job.reportFd, ECANCELED);
    _exit(127);
  }
  setsid();
  const int null = chdir("/") == 0 ? open("/dev/null", O_RDWR) : -1;
  if (null < 0) {
    report(job.reportFd, errno);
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
  closeDescriptorsFrom(3, job.maxFd, /*onExec=*/true);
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
  execve(job.argv[0], job.argv, job.envp);
  report(job.reportFd, errno);
  _exit(127);
}

constexpr std::string_view kIdentifierVariable = "__CFBundleIdentifier=";

// Starts `executable` in a process that is never the caller's child (see
// forkDetached). Its environment is the caller's with __CFBundleIdentifier
// set to `identifier`, as macOS gives an application it opens. Once this
// returns a pid, the executable has been exec'd.
SpawnResult spawnDetached(std::string executable,
                          const std::string& identifier) {
  char* const argv[] = {executable.data(), nullptr};
  std::string variable = std::string(kIdentifierVariable) + identifier;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kIdentifierVariable)) {
      envp.push_back(*entry);
    }
  }
  envp.push_back(variable.data());
  envp.push_back(nullptr);
  int reportFds[2];
  int goFds[2];
  if (pipe2(reportFds, O_CLOEXEC) != 0) {
    return {-1, errno};
  }
  if (pipe2(goFds, O_CLOEXEC) != 0) {
    const int error = errno;
    close(reportFds[0]);
    close(reportFds[1]);
    return {-1, error};
  }
  ExecJob job{argv,     envp.data(), reportFds[1],
              goFds[0], goFds[1],    sysconf(_SC_OPEN_MAX)};
  SpawnResult result;
  result.pid = forkDetached(execApplication, &job);
  result.error = result.pid < 0 ? errno : 0;
  close(reportFds[1]);
  close(goFds[0]);
  if (result.pid > 0) {
    const char go = 1;
    while (write(goFds[1], &go, 1) < 0 && errno == EINTR) {
    }
  }
  close(goFds[1]);
  if (result.pid > 0) {
    // The end of the pipe comes once the application has exec'd (its end
    // closes on exec); an errno comes when it could not.
    int failure = 0;
    ssize_t count;
    while ((count = read(reportFds[0], &failure, sizeof failure)) < 0 &&
           errno == EINTR) {
    }
    if (count != 0) {
      result = {-1,
                count == sizeof failure ? failure : (count < 0 ? errno : EIO)};
    }
  }
  close(reportFds[0]);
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

// The lock that every launcher of this backend takes around "is it running?
// start it", so that two agents, in two processes, never both start the
// application: a lock file of the bundle identifier in the notification
// folder (two copies of one application share it), or, without an
// identifier or that folder, the bundle's own folder. No launcher holds it
// longer than one start.
int openLaunchLockOf(const std::string& bundle, const std::string& identifier) {
  const int fd = identifier.empty() ? -1 : openLaunchLock(identifier);
  return fd >= 0 ? fd
                 : open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                            O_NOCTTY | O_NONBLOCK);
}
constexpr std::chrono::seconds kLaunchLockWait{5};

// What a launch opens: the bundle, its Info.plist, and its executable, a
// file of the bundle's own Contents/MacOS.
struct LaunchTarget {
  std::string bundle;
  BundleInfo info;
  std::string executable;
};

// Why a launch failed: an errno value and what it means here.
struct LaunchFailure {
  int code;
  std::string what;
};

// The bundle `requested` resolves to, read and checked, or why not. The
// bundle may lie on a mount that stops answering: its Info.plist is read as
// any other bundle's, with a bounded wait. The executable must be a file of
// Contents/MacOS itself, where the scan of running applications will look
// for it: a name that climbs out, or a link that leads out, would run a
// program from elsewhere that is never seen running, and so started again
// at every check.
std::variant<LaunchTarget, LaunchFailure> targetOf(
    const std::string& requested) {
  const std::optional<std::string> bundle = resolved(requested);
  if (!bundle) {
    return LaunchFailure{ENOENT, "no such bundle"};
  }
  const BundleVerdict verdict = readBundleInfos({*bundle}).front();
  if (!verdict.judged) {
    return LaunchFailure{ETIMEDOUT,
                         "Contents/Info.plist could not be read in time"};
  }
  if (!verdict.info) {
    return LaunchFailure{ENOENT, "no readable Contents/Info.plist"};
  }
  const std::string& name = verdict.info->executable;
  const std::string macOS = *bundle + "/Contents/MacOS/";
  const std::optional<std::string> executable =
      name.empty() || name == "." || name == ".." ||
              name.find('/') != std::string::npos
          ? std::nullopt
          : resolved(macOS + name);
  if (!executable) {
    return LaunchFailure{ENOENT, "no valid CFBundleExecutable"};
  }
  if (!executable->starts_with(macOS) ||
      executable->find('/', macOS.size()) != std::string::npos) {
    return LaunchFailure{EACCES, "the executable lies outside Contents/MacOS"};
  }
  return LaunchTarget{*bundle, *verdict.info, *executable};
}

// The application `target` names, when it runs already: by its identifier,
// or a process that runs from this very bundle, which is this application
// even while its Info.plist is not known (other bundles' files may be
// slow).
std::optional<RunningApplication> alreadyRunning(const LaunchTarget& target) {
  if (!target.info.identifier.empty()) {
    auto running = RunningApplication::runningApplicationsWithBundleIdentifier(
        target.info.identifier);
    if (!running.empty()) {
      return std::move(running.front());
    }
  }
  auto fromBundle = processesRunningFrom(target.bundle);
  if (!fromBundle.empty()) {
    return std::move(fromBundle.front());
  }
  return std::nullopt;
}

void launch(const std::string& requested,
            const OpenApplicationCompletion& done) {
  auto fail = [&](int code, const std::string& what) {
    done(std::nullopt, launchError(code, requested, what));
  };
  auto checked = targetOf(requested);
  if (const auto* failure = std::get_if<LaunchFailure>(&checked)) {
    return fail(failure->code, failure->what);
  }
  const LaunchTarget& target = std::get<LaunchTarget>(checked);
  const base::HeldLock lock(
      openLaunchLockOf(target.bundle, target.info.identifier), kLaunchLockWait);
  if (lock.error() != 0) {
    return fail(lock.error(), "cannot take the launch lock");
  }
  if (auto running = alreadyRunning(target)) {
    return done(std::move(*running), std::nullopt);
  }
  // Once this returns the executable has been exec'd, so the scan sees it
  // before the lock goes.
  const SpawnResult spawned =
      spawnDetached(target.executable, target.info.identifier);
  if (spawned.pid < 0) {
    return fail(spawned.error, std::strerror(spawned.error));
  }
  // An application that already ended has no start time left to read; its
  // handle then answers that it no longer runs.
  const auto status = readProcessStatus(spawned.pid);
  if (status && !target.info.identifier.empty()) {
    recordOpenedApplication(spawned.pid, status->startTime,
                            target.info.identifier);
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

namespace {

// The workspace's observers: kept as the contract says, never called, since
// nothing here posts the workspace's notifications (a session's end sends
// SIGTERM instead).
std::map<std::uint64_t, std::function<void()>>& workspaceObservers() {
  static std::map<std::uint64_t, std::function<void()>> observers;
  return observers;
}

}  // namespace

std::uint64_t Workspace::addNotificationObserver(const std::string& /*name*/,
                                                 std::function<void()> block) {
  static std::uint64_t next = 0;
  workspaceObservers().emplace(++next, std::move(block));
  return next;
}

void Workspace::removeNotificationObserver(std::uint64_t token) {
  workspaceObservers().erase(token);
}

}  // namespace platform
