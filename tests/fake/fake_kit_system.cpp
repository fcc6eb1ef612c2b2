#include "tests/fake/fake_kit_system.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "contract/agent_flag.h"
#include "contract/values.h"
#include "tests/fake/fake_platform.h"

namespace fake_kit {
namespace {

std::optional<std::string> flagBytes() {
  std::ifstream in(system().flagPath, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records the call; gives the failure planned for `step`, if any.
keepalive::system::StepError step(Step which, const char* name) {
  System& fake = system();
  fake.calls.push_back({name, flagBytes()});
  std::string message;
  if (const auto always = fake.failAlways.find(which);
      always != fake.failAlways.end()) {
    message = always->second;
  } else if (const auto next = fake.failNext.find(which);
             next != fake.failNext.end()) {
    message = next->second;
    fake.failNext.erase(next);
  }
  if (message.empty()) {
    return {};
  }
  return {message, fake.underlying};
}

void startOneAgent() {
  if (runningAgents() == 0) {
    fake::platform().changeRunningCount(system().agentId, 1);
  }
}

// The system's launch of a newly registered login item, once it is due.
void systemStartIfDue() {
  System& fake = system();
  if (fake.systemStartAt && fake.now >= *fake.systemStartAt) {
    fake.systemStartAt.reset();
    if (runningAgents() == 0) {
      startOneAgent();
      fake.systemsAgentRuns = true;
    }
  }
}

// The answer the table's `row` gives, as the test picked it, or the first.
std::string answerOf(const std::string& row, const char* first) {
  const auto& answers = system().answers;
  const auto found = answers.find(row);
  return found == answers.end() ? first : found->second;
}

// An error of SMAppService, as NSError gives it.
keepalive::system::StepError serviceError(long long code,
                                          const std::string& description) {
  return {description,
          keepalive::SystemError{"SMAppServiceErrorDomain", code, description}};
}

std::thread::id mainThread;

struct VolumeStall {
  std::mutex mutex;
  std::condition_variable ended;
  bool stalled = false;
  int questions = 0;
  bool readOnly = false;
};
VolumeStall& volumeStall() {
  static VolumeStall& stall = *new VolumeStall;
  return stall;
}

}  // namespace

void stallVolume(bool stalled) {
  const std::lock_guard lock(volumeStall().mutex);
  volumeStall().stalled = stalled;
  volumeStall().ended.notify_all();
}

void setReadOnlyVolume(bool readOnly) {
  const std::lock_guard lock(volumeStall().mutex);
  volumeStall().readOnly = readOnly;
}

int volumeQuestions() {
  const std::lock_guard lock(volumeStall().mutex);
  return volumeStall().questions;
}

System& system() {
  static System instance;
  return instance;
}

void reset() {
  setReadOnlyVolume(false);
  system() = System();
  system().now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  fake::platform().reset();
  mainThread = std::this_thread::get_id();
}

int runningAgents() { return fake::platform().runningCount(system().agentId); }

void setRunningAgents(int count) {
  fake::platform().setRunningCount(system().agentId, count);
}

void userSwitchesOff() {
  if (system().loginItem == keepalive::LoginItem::kEnabled) {
    system().loginItem = keepalive::LoginItem::kRequiresApproval;
  }
}

void userAllows() {
  if (system().loginItem == keepalive::LoginItem::kRequiresApproval) {
    system().loginItem = keepalive::LoginItem::kEnabled;
  }
}

std::string layOutApplication(const std::string& root) {
  namespace fs = std::filesystem;
  const std::string app = root + "/Editor.app";
  const std::string agent = app + "/Contents/Library/LoginItems/Helper.app";
  fs::create_directories(agent + "/Contents/MacOS");
  std::ofstream(agent + "/Contents/MacOS/Helper") << "#!/bin/sh\n";
  fs::permissions(agent + "/Contents/MacOS/Helper",
                  fs::perms::owner_all | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
  System& fake = system();
  fake.plists[app + "/Contents/Info.plist"] = {
      {"CFBundleIdentifier", "com.example.editor"}};
  fake.plists[agent + "/Contents/Info.plist"] = {
      {"CFBundleIdentifier", "com.example.editor.agent"},
      {"CFBundleExecutable", "Helper"},
      {contract::kAppGroupKey, "group.com.example.editor"},
      {contract::kMainAppKey, "com.example.editor"},
      {contract::kGracefulQuitKey, "com.example.editor.GracefulQuit"}};
  fake.agentId = "com.example.editor.agent";
  fake::platform().setContainer("group.com.example.editor",
                                root + "/container");
  fake.flagPath = agent_flag::pathInContainer(root + "/container");
  return app;
}

std::vector<std::string> callNames() {
  std::vector<std::string> names;
  for (const Call& call : system().calls) {
    names.push_back(call.what);
  }
  return names;
}

}  // namespace fake_kit

namespace keepalive::system {

std::optional<std::map<std::string, std::string>> readInfoStrings(
    const std::string& path) {
  const auto& plists = fake_kit::system().plists;
  const auto found = plists.find(path);
  if (found == plists.end()) {
    return std::nullopt;
  }
  return found->second;
}

LoginItemReport loginItemStatus(const Agent&) {
  const fake_kit::System& fake = fake_kit::system();
  if (!fake.loginItemError.empty()) {
    return {LoginItem::kNotRegistered, fake.loginItemError,
            fake.loginItemError};
  }
  return {fake.loginItem, "the double's login item"};
}

std::optional<std::string> whyLoginItemIsOutOfReach(const Agent&,
                                                    const std::string&) {
  return fake_kit::system().outOfReach;
}

StepError registerLoginItem(const Agent&) {
  if (StepError injected =
          fake_kit::step(fake_kit::Step::kRegister, "register")) {
    return injected;  // a fault of the test's: the item is as it was
  }
  fake_kit::System& fake = fake_kit::system();
  switch (fake.loginItem) {
    case LoginItem::kNotRegistered:
      if (fake_kit::answerOf("register-new", "succeeds") == "denied") {
        fake.loginItem = LoginItem::kRequiresApproval;
        return fake_kit::serviceError(
            11, "The user denied the app's launch request.");
      }
      fake.loginItem = LoginItem::kEnabled;
      if (fake.registerStartsAgent) {
        fake.systemStartAt = fake.now + fake.systemStartDelay;
        fake_kit::systemStartIfDue();
      }
      return {};
    case LoginItem::kEnabled: {
      const std::string answer =
          fake_kit::answerOf("register-enabled", "already");
      if (answer == "succeeds") {
        return {};
      }
      if (answer == "not-permitted") {
        return fake_kit::serviceError(1, "Operation not permitted");
      }
      if (answer == "dropped") {
        fake.loginItem = LoginItem::kNotRegistered;
      }
      return fake_kit::serviceError(12,
                                    "The application is already registered.");
    }
    case LoginItem::kRequiresApproval:
      return fake_kit::serviceError(
          11, "The user denied the app's launch request.");
    case LoginItem::kNotFound:
      break;
  }
  return fake_kit::serviceError(6, "The system can't find the specified job.");
}

StepError unregisterLoginItem(const Agent&) {
  if (StepError injected =
          fake_kit::step(fake_kit::Step::kUnregister, "unregister")) {
    return injected;
  }
  fake_kit::System& fake = fake_kit::system();
  if (fake.loginItem == LoginItem::kNotRegistered ||
      fake.loginItem == LoginItem::kNotFound) {
    return fake_kit::serviceError(6,
                                  "The system can't find the specified job.");
  }
  if (fake.loginItem == LoginItem::kEnabled && fake.systemsAgentRuns &&
      fake_kit::runningAgents() > 0) {
    fake::platform().changeRunningCount(fake.agentId,
                                        fake_kit::runningAgents() - 1);
  }
  fake.systemsAgentRuns = false;
  fake.loginItem = LoginItem::kNotRegistered;
  return {};
}

// The launch completes at once, on the calling thread.
void launchAgent(const Agent&, AgentLaunched completion) {
  StepError error = fake_kit::step(fake_kit::Step::kStart, "start");
  if (error) {
    completion(std::nullopt, std::move(error));
    return;
  }
  fake_kit::startOneAgent();
  completion(Process{1000, 1}, {});
}

void terminate(const Process&) {}

std::string postNotification(const std::string& name,
                             const std::optional<std::string>&, int*) {
  const StepError error = fake_kit::step(fake_kit::Step::kPost, "post");
  fake_kit::System& fake = fake_kit::system();
  fake.posted.push_back(name);
  // The agents end on their graceful quit; the session's end leaves them
  // running.
  if (!error && fake.postsIgnored >= 0 && name.ends_with(".GracefulQuit")) {
    if (fake.postsIgnored == 0) {
      fake::platform().changeRunningCount(fake.agentId, 0);
      fake.systemsAgentRuns = false;
    } else {
      --fake.postsIgnored;
    }
  }
  return error ? error.message : fake.postMisses;
}

std::string approvalAdvice() { return "the double's approval advice"; }

std::optional<std::string> whyGroupIsNotEntitled(const std::string&) {
  return fake_kit::system().notEntitled;
}

bool losesLoginItems() { return fake_kit::system().losesLoginItems; }

bool onReadOnlyVolume(const std::string&) {
  std::unique_lock lock(fake_kit::volumeStall().mutex);
  ++fake_kit::volumeStall().questions;
  fake_kit::volumeStall().ended.wait(
      lock, [] { return !fake_kit::volumeStall().stalled; });
  return fake_kit::volumeStall().readOnly;
}

// The agents run as pids 1000 and up, as the agent seam's double numbers
// them; none of them ever started again.
std::vector<Process> runningProcesses(const std::string& bundleId) {
  fake_kit::systemStartIfDue();
  std::vector<Process> processes;
  for (int i = 0; i < fake::platform().runningCount(bundleId); ++i) {
    processes.push_back({1000 + i, 1});
  }
  return processes;
}

std::string executableOf(const Process& process) {
  const auto& executables = fake_kit::system().agentExecutables;
  const auto found = executables.find(process.pid);
  return found == executables.end() ? std::string() : found->second;
}

bool stillRuns(const Process& process) {
  return process.pid - 1000 < fake_kit::runningAgents();
}

std::chrono::steady_clock::time_point steadyNow() {
  return fake_kit::system().now;
}

void sleepFor(std::chrono::milliseconds duration) {
  fake_kit::system().now += duration;
  fake_kit::systemStartIfDue();
}

std::optional<QuitAppleEvent> quitEventBeingHandled() {
  if (!onMainThread()) {
    return std::nullopt;
  }
  return fake_kit::system().quitEvent;
}

bool onMainThread() {
  return std::this_thread::get_id() == fake_kit::mainThread;
}

}  // namespace keepalive::system
