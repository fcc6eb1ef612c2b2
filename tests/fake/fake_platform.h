// A test double of platform/macos_services.h: the clock, the container, the
// files, the running applications, the agent's bundle location, the
// workspace, the timers, the run loop, the broadcast and the process exit are
// all in the test's hands, and every call made through the seam is recorded.
//
// File URLs, data, UTF-8 decoding and trimming are the real ones the Linux
// backend uses: they are pure and need no faking.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/macos_services.h"

namespace fake {

// Thrown by platform::exit so that a test sees the exit instead of ending.
struct ExitCalled {
  int status;
};

struct OpenRequest {
  std::string path;
  // What setActivates: was given, or none when it was never called.
  std::optional<bool> activatesSet;
  int configurationSetterCalls;
  platform::OpenApplicationCompletion completion;
};

struct ScheduledTimer {
  double interval;
  bool repeats;
  std::shared_ptr<platform::Timer> timer;
};

class FakePlatform {
 public:
  // Back to a blank machine: clock at 1,000,000 s, nothing on disk, nothing
  // running, no container, the agent at /Apps/Main.app/Contents/Library/
  // LoginItems/Agent.app, an empty call log.
  void reset();

  // --- The clock.
  void setNow(double secondsSince1970) { now_ = secondsSince1970; }
  // Time passes: the wall clock and the clock since boot move alike.
  void advanceClock(double seconds) {
    now_ += seconds;
    sinceBoot_ += seconds;
  }
  // The system clock is set (a time server's correction, a dual-boot
  // machine's hardware clock): only the wall clock moves, by `seconds`,
  // back when negative.
  void stepWallClock(double seconds) { now_ += seconds; }
  double now() const { return now_; }
  double secondsSinceBoot() const { return sinceBoot_; }

  // --- The container and its files.
  void setContainer(const std::string& groupId, const std::string& path) {
    containers_[groupId] = path;
  }
  void removeContainer(const std::string& groupId) {
    containers_.erase(groupId);
  }
  void setFile(const std::string& path, std::string bytes) {
    files_[path] = std::move(bytes);
  }
  void removeFile(const std::string& path) { files_.erase(path); }
  // The file exists but cannot be read.
  void makeUnreadable(const std::string& path) { unreadable_[path] = true; }
  // Something that is not a regular file (a FIFO, say) lies at `path`.
  void makeNotRegular(const std::string& path) {
    files_[path];
    notRegular_[path] = true;
  }

  // --- Running applications, as AppKit knows them: off the main thread the
  // list is live; on the main thread (the one that called reset()) it is
  // the snapshot taken when the main run loop last turned, so that a main
  // thread that waits without letting the run loop turn sees no change.
  // The test's setup: `count` processes run, and the run loop has turned
  // since they started.
  void setRunningCount(const std::string& bundleId, int count) {
    running_[bundleId] = count;
    seenOnMainThread_[bundleId] = count;
  }
  // The processes change now, while the main thread may be busy: its list
  // shows it once the run loop turns.
  void changeRunningCount(const std::string& bundleId, int count) {
    running_[bundleId] = count;
  }
  // The main run loop turns: its list of running applications is refreshed.
  // Firing a timer and delivering notifications turn it too.
  void turnRunLoop() { seenOnMainThread_ = running_; }
  // Runs inside each runningApplicationsWithBundleIdentifier: call.
  std::function<void()> onRunningApplicationsQuery;

  // --- The agent's own bundle.
  void setMainBundlePath(const std::string& path) { bundlePath_ = path; }

  // --- The workspace.
  const std::vector<OpenRequest>& openRequests() const { return opens_; }
  // Calls the completion of open request `index` as the platform would.
  void completeOpen(std::size_t index, std::optional<int> appPid,
                    std::optional<platform::Error> error);
  // (pid, options) of every activateWithOptions: call, from any thread.
  std::vector<std::pair<int, platform::ApplicationActivationOptions>>
  activations() const;

  // --- Timers and the run loop.
  const std::vector<ScheduledTimer>& timers() const { return timers_; }
  void failNextTimer() { failNextTimer_ = true; }
  // Fires the latest scheduled timer as the run loop would: only while it is
  // valid. Gives whether it fired.
  bool fireTimer();
  // A copy of the latest timer's block, as a firing under way holds it: a
  // test can call it after the timer or its owner is gone.
  platform::Timer::Block latestTimerBlock() const;
  // Runs inside RunLoop::run, which then returns.
  std::function<void()> onRun;
  // The modes each addTimer:forMode: call gave.
  const std::vector<platform::RunLoopMode>& addedTimerModes() const {
    return addedModes_;
  }

  // --- The distributed notification center.
  // Posts `name`. It reaches the registrations of that name that exist now,
  // and only those still registered when it is delivered, at the next
  // deliverNotifications(), as the main run loop's next dispatch; a post
  // that nobody observes when it is made is gone, as on the platform.
  void postNotification(const std::string& name);
  // Delivers the queued posts, one observer call at a time.
  void deliverNotifications();
  std::size_t observerCount() const { return observers_.size(); }

  // --- The workspace's own notification center.
  // Posts `name` there: its observers are called at once, as the main run
  // loop dispatches the workspace's notices.
  void postWorkspaceNotification(const std::string& name);
  std::size_t workspaceObserverCount() const {
    return workspaceObservers_.size();
  }

  // --- What happened, in order: one line per call through the seam, such as
  // "runningApplicationsWithBundleIdentifier: com.example".
  const std::vector<std::string>& calls() const { return calls_; }
  bool wasCalled(std::string_view operation) const;
  void record(std::string call);
  // Runs right after each call is recorded, with its line: a test can look
  // at the agent's state at the moment of any call.
  std::function<void(const std::string& call)> onCall;

  // --- The process exit.
  // By default platform::exit throws ExitCalled. In a child started here it
  // ends the process for real, as the platform's exit does: for tests that
  // must see that nothing unwinds or runs after the exit.
  struct ChildOutcome {
    int status;  // the exit status; 99 when `body` returned, -1 if killed
    std::vector<std::string> calls;  // the child's call log
  };
  // Runs `body` in a forked child of the test, in which platform::exit
  // writes the call log to the parent and ends the process with its status.
  ChildOutcome runInChildProcess(const std::function<void()>& body);
  int exitLogFd() const { return exitLogFd_; }

  // Used by the double's own definitions of the seam.
  struct Observer {
    const void* observer;
    std::string name;
    std::function<void()> action;
    std::uint64_t id = 0;
  };
  std::optional<std::string> containerFor(const std::string& groupId) const;
  // A read as the platform does it: the bytes, or the POSIX error code.
  struct FileRead {
    std::optional<std::string> bytes;
    int errorCode;
  };
  FileRead readFile(const std::string& path, std::size_t maxLength) const;
  // The processes that run now, whatever the main thread has seen.
  int runningCount(const std::string& bundleId) const;
  // What runningApplicationsWithBundleIdentifier: answers on this thread.
  int runningCountSeenHere(const std::string& bundleId) const;
  const std::string& bundlePath() const { return bundlePath_; }
  void addOpenRequest(OpenRequest request) {
    opens_.push_back(std::move(request));
  }
  void addActivation(int pid, platform::ApplicationActivationOptions options);
  std::shared_ptr<platform::Timer> scheduleTimer(double interval, bool repeats,
                                                 platform::Timer::Block block);
  void addTimerMode(platform::RunLoopMode mode) { addedModes_.push_back(mode); }
  void addObserver(Observer observer) {
    observer.id = nextObserverId_++;
    observers_.push_back(std::move(observer));
  }
  void removeObserver(const void* observer);
  std::uint64_t addWorkspaceObserver(std::string name,
                                     std::function<void()> block);
  void removeWorkspaceObserver(std::uint64_t token) {
    workspaceObservers_.erase(token);
  }

 private:
  double now_ = 0;
  double sinceBoot_ = 1000;
  std::map<std::string, std::string> containers_;
  std::map<std::string, std::string> files_;
  std::map<std::string, bool> unreadable_;
  std::map<std::string, bool> notRegular_;
  std::map<std::string, int> running_;
  std::map<std::string, int> seenOnMainThread_;
  std::thread::id mainThread_;
  std::string bundlePath_;
  std::vector<OpenRequest> opens_;
  std::vector<ScheduledTimer> timers_;
  bool failNextTimer_ = false;
  std::vector<platform::RunLoopMode> addedModes_;
  struct Post {
    std::string name;
    std::vector<std::uint64_t> registrations;  // those that observed it
  };
  std::vector<Post> pending_;
  std::vector<Observer> observers_;
  std::uint64_t nextObserverId_ = 1;
  std::map<std::uint64_t, std::pair<std::string, std::function<void()>>>
      workspaceObservers_;
  int exitLogFd_ = -1;
  std::vector<std::string> calls_;
};

// The one double behind the seam in a unit test binary.
FakePlatform& platform();

}  // namespace fake
