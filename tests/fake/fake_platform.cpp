#include "tests/fake/fake_platform.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/posix/posix_values.h"

namespace platform {

struct RunningApplication::Impl {
  int pid;
};

struct WorkspaceOpenConfiguration::Impl {
  std::optional<bool> activates;
  int setterCalls = 0;
};

struct Timer::Impl {
  double interval;
  bool repeats;
  Block block;
  bool valid = true;
};

}  // namespace platform

namespace fake {
namespace {

// The launch completion may activate from another thread.
std::mutex activationsMutex;
std::vector<std::pair<int, platform::ApplicationActivationOptions>>
    activationLog;

}  // namespace

FakePlatform& platform() {
  static FakePlatform instance;
  return instance;
}

void FakePlatform::reset() {
  *this = FakePlatform();
  now_ = 1'000'000.0;
  mainThread_ = std::this_thread::get_id();
  bundlePath_ = "/Apps/Main.app/Contents/Library/LoginItems/Agent.app";
  std::lock_guard lock(activationsMutex);
  activationLog.clear();
}

void FakePlatform::completeOpen(std::size_t index, std::optional<int> appPid,
                                std::optional<platform::Error> error) {
  std::optional<platform::RunningApplication> app;
  if (appPid) {
    app.emplace(std::make_shared<const platform::RunningApplication::Impl>(
        platform::RunningApplication::Impl{*appPid}));
  }
  opens_.at(index).completion(std::move(app), std::move(error));
}

std::vector<std::pair<int, platform::ApplicationActivationOptions>>
FakePlatform::activations() const {
  std::lock_guard lock(activationsMutex);
  return activationLog;
}

void FakePlatform::addActivation(
    int pid, platform::ApplicationActivationOptions options) {
  std::lock_guard lock(activationsMutex);
  activationLog.emplace_back(pid, options);
}

bool FakePlatform::fireTimer() {
  if (timers_.empty() || !timers_.back().timer->isValid()) {
    return false;
  }
  turnRunLoop();
  std::shared_ptr<platform::Timer> timer = timers_.back().timer;
  if (!timers_.back().repeats) {
    timer->invalidate();
  }
  const platform::Timer::Block block = timer->impl().block;
  if (block) {
    block(*timer);
  }
  return true;
}

platform::Timer::Block FakePlatform::latestTimerBlock() const {
  return timers_.back().timer->impl().block;
}

void FakePlatform::postNotification(const std::string& name) {
  Post post{name, {}};
  for (const Observer& observer : observers_) {
    if (observer.name == name) {
      post.registrations.push_back(observer.id);
    }
  }
  if (!post.registrations.empty()) {
    pending_.push_back(std::move(post));
  }
}

void FakePlatform::deliverNotifications() {
  turnRunLoop();
  std::vector<Post> posts = std::exchange(pending_, {});
  for (const Post& post : posts) {
    for (std::uint64_t id : post.registrations) {
      // Looked up afresh: an observer may remove itself, or others, while
      // handling.
      const auto found =
          std::find_if(observers_.begin(), observers_.end(),
                       [id](const Observer& o) { return o.id == id; });
      if (found != observers_.end()) {
        const std::function<void()> action = found->action;
        action();
      }
    }
  }
}

void FakePlatform::postWorkspaceNotification(const std::string& name) {
  turnRunLoop();
  const auto observers = workspaceObservers_;
  for (const auto& [token, observer] : observers) {
    if (observer.first == name && workspaceObservers_.count(token) != 0) {
      observer.second();
    }
  }
}

std::uint64_t FakePlatform::addWorkspaceObserver(std::string name,
                                                 std::function<void()> block) {
  const std::uint64_t token = nextObserverId_++;
  workspaceObservers_.emplace(
      token, std::make_pair(std::move(name), std::move(block)));
  return token;
}

void FakePlatform::record(std::string call) {
  calls_.push_back(std::move(call));
  if (onCall) {
    onCall(calls_.back());
  }
}

FakePlatform::ChildOutcome FakePlatform::runInChildProcess(
    const std::function<void()>& body) {
  int log[2];
  if (pipe(log) != 0) {
    return {-1, {}};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(log[0]);
    exitLogFd_ = log[1];
    body();
    ::_exit(99);
  }
  close(log[1]);
  std::string output;
  char buffer[4096];
  ssize_t count;
  while ((count = read(log[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(count));
  }
  close(log[0]);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ChildOutcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
  for (std::size_t start = 0, end;
       (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    outcome.calls.push_back(output.substr(start, end - start));
  }
  return outcome;
}

bool FakePlatform::wasCalled(std::string_view operation) const {
  return std::any_of(calls_.begin(), calls_.end(), [&](const std::string& c) {
    return std::string_view(c).substr(0, operation.size()) == operation;
  });
}

std::optional<std::string> FakePlatform::containerFor(
    const std::string& groupId) const {
  auto found = containers_.find(groupId);
  if (found == containers_.end()) {
    return std::nullopt;
  }
  return found->second;
}

FakePlatform::FileRead FakePlatform::readFile(const std::string& path,
                                              std::size_t maxLength) const {
  auto found = files_.find(path);
  if (found == files_.end()) {
    return {std::nullopt, ENOENT};
  }
  if (unreadable_.count(path) != 0) {
    return {std::nullopt, EACCES};
  }
  if (notRegular_.count(path) != 0) {
    return {std::nullopt, EINVAL};
  }
  if (found->second.size() > maxLength) {
    return {std::nullopt, EFBIG};
  }
  return {found->second, 0};
}

int FakePlatform::runningCount(const std::string& bundleId) const {
  auto found = running_.find(bundleId);
  return found == running_.end() ? 0 : found->second;
}

int FakePlatform::runningCountSeenHere(const std::string& bundleId) const {
  if (std::this_thread::get_id() != mainThread_) {
    return runningCount(bundleId);
  }
  auto found = seenOnMainThread_.find(bundleId);
  return found == seenOnMainThread_.end() ? 0 : found->second;
}

std::shared_ptr<platform::Timer> FakePlatform::scheduleTimer(
    double interval, bool repeats, platform::Timer::Block block) {
  if (std::exchange(failNextTimer_, false)) {
    return nullptr;
  }
  auto timer =
      std::make_shared<platform::Timer>(std::make_unique<platform::Timer::Impl>(
          platform::Timer::Impl{interval, repeats, std::move(block)}));
  timers_.push_back(ScheduledTimer{interval, repeats, timer});
  return timer;
}

void FakePlatform::removeObserver(const void* observer) {
  std::erase_if(observers_,
                [&](const Observer& o) { return o.observer == observer; });
}

}  // namespace fake

// The seam, as the double provides it.
namespace platform {

std::optional<Data> Data::dataWithContentsOfURL(const FileURL& url,
                                                DataReadingOptions options,
                                                Error* error,
                                                std::size_t maxLength) {
  fake::platform().record("dataWithContentsOfURL:options:error: " + url.path() +
                          " " + std::to_string(options));
  const fake::FakePlatform::FileRead read =
      fake::platform().readFile(url.path(), maxLength);
  if (!read.bytes) {
    if (error != nullptr) {
      *error = Error{"NSPOSIXErrorDomain", read.errorCode, "cannot read"};
    }
    return std::nullopt;
  }
  return posix::makeData(*read.bytes);
}

Date Date::date() {
  fake::platform().record("NSDate date");
  return Date(fake::platform().now());
}

double secondsSinceBoot() { return fake::platform().secondsSinceBoot(); }

Application& Application::sharedApplication() {
  fake::platform().record("NSApplication sharedApplication");
  static Application application;
  return application;
}

bool Application::setActivationPolicy(ApplicationActivationPolicy policy) {
  const char* names[] = {"Regular", "Accessory", "Prohibited"};
  fake::platform().record(std::string("setActivationPolicy: ") +
                          names[static_cast<int>(policy)]);
  return true;
}

std::vector<RunningApplication>
RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleId) {
  fake::FakePlatform& fake = fake::platform();
  fake.record("runningApplicationsWithBundleIdentifier: " + bundleId);
  if (fake.onRunningApplicationsQuery) {
    fake.onRunningApplicationsQuery();
  }
  std::vector<RunningApplication> apps;
  for (int i = 0; i < fake.runningCountSeenHere(bundleId); ++i) {
    apps.emplace_back(std::make_shared<const Impl>(Impl{1000 + i}));
  }
  return apps;
}

RunningApplication::RunningApplication(std::shared_ptr<const Impl> impl)
    : impl_(std::move(impl)) {}

bool RunningApplication::activateWithOptions(
    ApplicationActivationOptions options) const {
  fake::platform().addActivation(impl_->pid, options);
  return true;
}

int RunningApplication::processIdentifier() const { return impl_->pid; }

Bundle Bundle::mainBundle() {
  fake::platform().record("NSBundle mainBundle");
  return Bundle();
}

FileURL Bundle::bundleURL() const {
  fake::platform().record("bundleURL");
  return FileURL::fileURLWithPath(fake::platform().bundlePath());
}

std::optional<FileURL>
FileManager::containerURLForSecurityApplicationGroupIdentifier(
    const std::string& groupId) const {
  fake::platform().record(
      "containerURLForSecurityApplicationGroupIdentifier: " + groupId);
  std::optional<std::string> path = fake::platform().containerFor(groupId);
  if (!path) {
    return std::nullopt;
  }
  return FileURL::fileURLWithPath(*path);
}

WorkspaceOpenConfiguration::WorkspaceOpenConfiguration()
    : impl_(std::make_unique<Impl>()) {
  fake::platform().record("NSWorkspaceOpenConfiguration init");
}
WorkspaceOpenConfiguration::~WorkspaceOpenConfiguration() = default;
void WorkspaceOpenConfiguration::setActivates(bool activates) {
  fake::platform().record(std::string("setActivates: ") +
                          (activates ? "YES" : "NO"));
  impl_->activates = activates;
  impl_->setterCalls += 1;
}
bool WorkspaceOpenConfiguration::activates() const {
  return impl_->activates.value_or(true);
}

std::uint64_t Workspace::addNotificationObserver(const std::string& name,
                                                 std::function<void()> block) {
  fake::platform().record("workspace addObserverForName: " + name);
  return fake::platform().addWorkspaceObserver(name, std::move(block));
}

void Workspace::removeNotificationObserver(std::uint64_t token) {
  fake::platform().record("workspace removeObserver");
  fake::platform().removeWorkspaceObserver(token);
}

Workspace& Workspace::sharedWorkspace() {
  fake::platform().record("NSWorkspace sharedWorkspace");
  static Workspace workspace;
  return workspace;
}

void Workspace::openApplicationAtURL(
    const FileURL& url, const WorkspaceOpenConfiguration& configuration,
    OpenApplicationCompletion completion) {
  fake::platform().record(
      "openApplicationAtURL:configuration:"
      "completionHandler: " +
      url.path());
  fake::platform().addOpenRequest(fake::OpenRequest{
      url.path(), configuration.impl().activates,
      configuration.impl().setterCalls, std::move(completion)});
}

Timer::Timer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(double interval,
                                                             bool repeats,
                                                             Block block) {
  // The interval and repeats are kept with the timer (timers()).
  fake::platform().record("scheduledTimerWithTimeInterval:repeats:block:");
  return fake::platform().scheduleTimer(interval, repeats, std::move(block));
}

void Timer::invalidate() {
  fake::platform().record("invalidate");
  impl_->valid = false;
  Block released = std::move(impl_->block);
}

bool Timer::isValid() const { return impl_->valid; }

RunLoop& RunLoop::mainRunLoop() {
  fake::platform().record("NSRunLoop mainRunLoop");
  static RunLoop runLoop;
  return runLoop;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& /*timer*/,
                       RunLoopMode mode) {
  fake::platform().record(std::string("addTimer:forMode: ") +
                          (mode == RunLoopCommonModes
                               ? "NSRunLoopCommonModes"
                               : "NSDefaultRunLoopMode"));
  fake::platform().addTimerMode(mode);
}

void RunLoop::run() {
  fake::platform().record("run");
  if (fake::platform().onRun) {
    fake::platform().onRun();
  }
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  fake::platform().record("NSDistributedNotificationCenter defaultCenter");
  static DistributedNotificationCenter center;
  return center;
}

void DistributedNotificationCenter::addObserverAction(
    const void* observer, const char* selectorName,
    std::function<void()> action, const std::string& name) {
  fake::platform().record(std::string("addObserver:selector:name:object: ") +
                          selectorName + " " + name);
  fake::platform().addObserver({observer, name, std::move(action)});
}

void DistributedNotificationCenter::removeObserver(const void* observer) {
  fake::platform().record("removeObserver:");
  fake::platform().removeObserver(observer);
}

void enableSuddenTermination() {
  fake::platform().record("enableSuddenTermination");
}

void exit(int status) {
  fake::platform().record("exit " + std::to_string(status));
  if (const int fd = fake::platform().exitLogFd(); fd >= 0) {
    std::string log;
    for (const std::string& call : fake::platform().calls()) {
      log += call + "\n";
    }
    for (std::size_t written = 0; written < log.size();) {
      const ssize_t count =
          ::write(fd, log.data() + written, log.size() - written);
      if (count <= 0) {
        break;
      }
      written += static_cast<std::size_t>(count);
    }
    ::_exit(status);
  }
  throw fake::ExitCalled{status};
}

}  // namespace platform
