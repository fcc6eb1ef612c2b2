#include "kit/keepalive.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "kit/agent_processes.h"
#include "kit/embedded_agent.h"
#include "kit/flag_file.h"
#include "kit/keepalive_platform.h"
#include "kit/operation_lock.h"
#include "kit/settings.h"
#include "kit/volume_check.h"
#include "kit/whole_file.h"

namespace keepalive {
namespace {

namespace fs = std::filesystem;

constexpr char kUnreadableLoginItemAdvice[] =
    "nothing was changed; remove it, or put back the file the login item "
    "keeps there, then try again";

// The one form of the application's path that the kit writes and compares:
// absolute, with symbolic links, "." and ".." resolved (as far as the path
// exists), and no trailing slash; so that a relative path, a link to a
// versioned folder or "/./" name the same application.
std::string canonicalPath(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) {
    resolved = fs::absolute(path, error).lexically_normal();
  }
  std::string text = resolved.string();
  while (text.size() > 1 && text.ends_with('/')) {
    text.pop_back();
  }
  return text;
}

Outcome fail(ErrorCode code, std::string error, std::string advice,
             std::vector<std::string> steps = {},
             std::optional<SystemError> underlying = std::nullopt) {
  Outcome outcome;
  outcome.ok = false;
  outcome.code = code;
  outcome.steps = std::move(steps);
  outcome.error = std::move(error);
  outcome.advice = std::move(advice);
  outcome.underlying = std::move(underlying);
  return outcome;
}

Outcome succeeded(std::vector<std::string> steps) {
  Outcome outcome;
  outcome.steps = std::move(steps);
  return outcome;
}

// Writes the flag TRUE, keeping what it held in `before` to put back; the
// failure, or none.
std::optional<Outcome> switchOn(const std::string& flagPath,
                                std::optional<std::string>* before,
                                std::vector<std::string>* steps) {
  *before = currentBytes(flagPath);
  if (std::string error = writeFlagFile(flagPath, "TRUE"); !error.empty()) {
    return fail(ErrorCode::kFlagFileUnusable, error,
                "make the group container writable for this user");
  }
  steps->push_back("flag TRUE in " + flagPath);
  return std::nullopt;
}

// What to do about agents that did not end.
constexpr char kAgentsStillRunAdvice[] =
    "an agent that is stopped (Ctrl-Z, a debugger) cannot answer: continue "
    "it or end it (kill with the pid), then try again; agents still running "
    "keep the duty off while the flag says FALSE";

}  // namespace

std::string postBroadcast(const std::string& name,
                          const std::optional<std::string>& object,
                          int* delivered) {
  return system::postNotification(name, object, delivered);
}

std::string flagReason(const agent_flag::Reading& flag) {
  if (flag.state == agent_flag::State::OtherText) {
    return "it says \"" + flag.trimmedText + "\"";
  }
  return std::string(agent_flag::describe(flag.state));
}

bool isChosen(LoginItem state) {
  return state == LoginItem::kEnabled || state == LoginItem::kRequiresApproval;
}

bool sameState(const Status& a, const Status& b) {
  return a.flagPath == b.flagPath && a.flag.state == b.flag.state &&
         a.flag.trimmedText == b.flag.trimmedText &&
         a.loginItem == b.loginItem && a.loginItemError == b.loginItemError &&
         a.chosen == b.chosen && a.on == b.on &&
         a.needsUserApproval == b.needsUserApproval &&
         a.loginItemLost == b.loginItemLost &&
         a.notInstalled == b.notInstalled && a.agentPids == b.agentPids;
}

std::string_view loginItemName(LoginItem state) {
  switch (state) {
    case LoginItem::kEnabled:
      return "enabled";
    case LoginItem::kNotRegistered:
      return "notRegistered";
    case LoginItem::kRequiresApproval:
      return "requiresApproval";
    case LoginItem::kNotFound:
      return "notFound";
  }
  return "notFound";
}

KeepAlive::KeepAlive(std::string mainAppBundle)
    : mainAppBundle_(canonicalPath(mainAppBundle)) {
  const auto mainInfo =
      system::readInfoStrings(mainAppBundle_ + "/Contents/Info.plist");
  const std::string mainId =
      mainInfo && mainInfo->contains("CFBundleIdentifier")
          ? mainInfo->at("CFBundleIdentifier")
          : std::string();
  if (mainId.empty()) {
    problem_ = mainAppBundle_ +
               " is not an application bundle: no Contents/Info.plist with "
               "a CFBundleIdentifier";
    advice_ = "name the main application's .app folder";
    return;
  }
  isApplication_ = true;
  agent_ = findAgent(mainAppBundle_, &problem_, &advice_);
  if (agent_ && agent_->mainAppBundleId != mainId) {
    problem_ = "the embedded agent was built for " + agent_->mainAppBundleId +
               ", but this application is " + mainId;
    advice_ = "build the agent with AGENT_MAIN_APP_BUNDLE_ID=" + mainId +
              " (and this application's group), then embed it again";
  }
}

// What every operation that writes the flag needs first: a usable agent,
// its flag file's path, and the lock of this application's operations.
std::optional<Outcome> KeepAlive::prepare(std::string* flagPath,
                                          std::optional<OperationLock>& lock,
                                          bool needsContainer) const {
  if (!problem_.empty()) {
    return fail(ErrorCode::kNoUsableAgent, problem_, advice_);
  }
  if (needsContainer) {
    if (const auto why = system::whyGroupIsNotEntitled(agent_->appGroupId)) {
      return fail(ErrorCode::kNoGroupContainer, *why,
                  "add the application group " + agent_->appGroupId +
                      " to this application's entitlements "
                      "(com.apple.security.application-groups), as the "
                      "agent has it, and sign it again");
    }
  }
  const std::optional<std::string> path = flagFilePath();
  if (!path) {
    if (!needsContainer) {
      return std::nullopt;  // no container: the flag reads off already
    }
    return fail(ErrorCode::kNoGroupContainer,
                "the system gives no container for " + agent_->appGroupId,
                "give this application the application group " +
                    agent_->appGroupId + " in its entitlements");
  }
  *flagPath = *path;
  if (std::string error = whyFlagPathIsUnusable(*path); !error.empty()) {
    return fail(ErrorCode::kFlagFileUnusable, error,
                "remove it; the kit writes the flag file itself");
  }
  lock.emplace(*path);
  if (lock->busy()) {
    return fail(ErrorCode::kBusy, lock->error(),
                "try again once it has finished");
  }
  if (!lock->error().empty()) {
    return fail(ErrorCode::kFlagFileUnusable, lock->error(),
                "make the group container writable for this user");
  }
  return std::nullopt;
}

std::optional<Outcome> KeepAlive::prepare(std::string* flagPath,
                                          std::optional<OperationLock>& lock,
                                          bool needsContainer,
                                          LoginItem* loginItem) const {
  if (auto refused = prepare(flagPath, lock, needsContainer)) {
    return refused;
  }
  const system::LoginItemReport item = system::loginItemStatus(*agent_);
  if (!item.error.empty()) {
    return fail(ErrorCode::kLoginItemRefused, item.error,
                kUnreadableLoginItemAdvice);
  }
  *loginItem = item.state;
  return std::nullopt;
}

std::string KeepAlive::endOtherCopies(std::vector<std::string>& steps) const {
  std::string others;
  for (const Process& process : system::runningProcesses(agent_->bundleId)) {
    const std::string executable = system::executableOf(process);
    if (!executable.empty() && executable != agent_->executablePath) {
      others += (others.empty() ? "" : ", ") + std::string("pid ") +
                std::to_string(process.pid) + " of " +
                applicationOfAgent(executable);
    }
  }
  if (others.empty()) {
    return {};
  }
  steps.push_back("an agent of another copy of the application runs (" +
                  others + "): ending it, so that this copy's takes over");
  return endAgents(*agent_, steps);
}

std::optional<std::string> KeepAlive::whyNotInstalled() const {
  // Bounded: the application's volume may stop answering, and a watcher
  // holds the operations' lock while it reads.
  if (!onReadOnlyVolumeWithin(mainAppBundle_)) {
    return std::nullopt;
  }
  return mainAppBundle_ +
         " runs from a read-only volume (a disk image, or a copy the system "
         "moved aside because it was opened where it was downloaded): a "
         "login item there would keep the volume busy, and would be lost "
         "with it";
}

Outcome KeepAlive::enable() {
  if (problem_.empty()) {
    if (const auto why = whyNotInstalled()) {
      return fail(ErrorCode::kApplicationNotInstalled, *why,
                  "move the application to the Applications folder and open "
                  "it from there; nothing was changed");
    }
  }
  std::string flagPath;
  std::optional<OperationLock> lock;
  LoginItem item = LoginItem::kNotFound;
  if (auto refused = prepare(&flagPath, lock, true, &item)) {
    return std::move(*refused);
  }
  std::optional<std::string> before;
  std::vector<std::string> steps;
  if (auto refused = switchOn(flagPath, &before, &steps)) {
    return std::move(*refused);
  }
  if (const auto why =
          system::whyLoginItemIsOutOfReach(*agent_, mainAppBundle_)) {
    if (item == LoginItem::kEnabled) {
      unlink(disablingMarkPath(flagPath).c_str());
      return afterRegistration(std::move(steps), "login item already enabled",
                               AgentStart::kOurs);
    }
    return fail(ErrorCode::kLoginItemOutOfReach,
                "cannot register the login item from here: " + *why,
                "call enable from inside the application", std::move(steps));
  }
  if (std::string error = endOtherCopies(steps); !error.empty()) {
    restoreFile(flagPath, before);
    return fail(ErrorCode::kBroadcastFailed, error, kAgentsStillRunAdvice,
                std::move(steps));
  }
  if (const system::StepError error = system::registerLoginItem(*agent_);
      error) {
    // Nothing half-way: the flag goes back as it was.
    restoreFile(flagPath, before);
    return fail(ErrorCode::kLoginItemRefused,
                "cannot register the login item: " + error.message,
                "the flag file and the login item were put back as they "
                "were; fix the cause and enable again",
                {}, error.underlying);
  }
  // The user's on replaces an off that was cut short.
  unlink(disablingMarkPath(flagPath).c_str());
  // The system launches a login item when it registers it, and an item it
  // knew already (after a pause, or another copy's) not at all: that one's
  // agent is this copy's to start.
  return afterRegistration(
      std::move(steps), "login item registered",
      isChosen(item) ? AgentStart::kOurs : AgentStart::kSystems);
}

Outcome KeepAlive::resume() {
  if (problem_.empty()) {
    if (const auto why = whyNotInstalled()) {
      return succeeded({"not installed: " + *why + "; nothing changed"});
    }
  }
  std::string flagPath;
  std::optional<OperationLock> lock;
  LoginItem item = LoginItem::kNotFound;
  if (auto refused = prepare(&flagPath, lock, true, &item)) {
    return std::move(*refused);
  }
  if (disableUnderWay(flagPath)) {
    return switchOffForGood(
        flagPath,
        {"a disable did not finish (the mark " + disablingMarkPath(flagPath) +
         " is there): finishing it, keep-alive stays off"});
  }
  if (isLost(item, flagPath)) {
    return registerAgain();
  }
  if (!isChosen(item)) {
    return succeeded({"keep-alive is not chosen (the login item is " +
                      std::string(loginItemName(item)) + "): nothing changed"});
  }
  std::optional<std::string> before;
  std::vector<std::string> steps;
  if (auto refused = switchOn(flagPath, &before, &steps)) {
    return std::move(*refused);
  }
  if (item == LoginItem::kRequiresApproval) {
    // The flag keeps the user's on for the moment the user allows the
    // item, when the system starts the agent; nothing starts before, and
    // what runs now runs against the user's off.
    steps.push_back(
        "login item waits for the user's approval: no agent started");
    return awaitingApproval(std::move(steps));
  }
  if (std::string error = endOtherCopies(steps); !error.empty()) {
    restoreFile(flagPath, before);
    return fail(ErrorCode::kBroadcastFailed, error, kAgentsStillRunAdvice,
                std::move(steps));
  }
  if (const system::LoginItemReport report = system::loginItemStatus(*agent_);
      !report.otherCopy.empty()) {
    return pointHere(std::move(steps), flagPath, before, report.otherCopy);
  }
  if (const system::StepError error = startAgent(*agent_); error) {
    restoreFile(flagPath, before);
    return fail(ErrorCode::kLoginItemRefused,
                "cannot start the agent: " + error.message,
                "the flag file was put back as it was; fix the cause and "
                "resume again",
                {}, error.underlying);
  }
  return afterRegistration(std::move(steps), "login item enabled",
                           AgentStart::kDone);
}

bool KeepAlive::isLost(LoginItem item, const std::string& flagPath) const {
  return !isChosen(item) && system::losesLoginItems() && !flagPath.empty() &&
         agent_flag::read(platform::FileURL::fileURLWithPath(flagPath)).state ==
             agent_flag::State::On;
}

Outcome KeepAlive::registerAgain() {
  std::vector<std::string> steps{
      "the system lost the login item while the flag says TRUE (the "
      "user's last word was on): registering it again"};
  if (const auto why =
          system::whyLoginItemIsOutOfReach(*agent_, mainAppBundle_)) {
    return fail(ErrorCode::kLoginItemOutOfReach,
                "cannot register the lost login item from here: " + *why,
                "call resume from inside the application", std::move(steps));
  }
  if (const system::StepError error = system::registerLoginItem(*agent_);
      error) {
    return fail(ErrorCode::kLoginItemRefused,
                "cannot register the lost login item again: " + error.message,
                "the flag still says TRUE; fix the cause and resume again, "
                "or disable",
                std::move(steps), error.underlying);
  }
  return afterRegistration(std::move(steps), "login item registered again",
                           AgentStart::kSystems);
}

Outcome KeepAlive::pointHere(std::vector<std::string> steps,
                             const std::string& flagPath,
                             const std::optional<std::string>& before,
                             const std::string& otherCopy) {
  steps.push_back("the login item names another copy of the application (" +
                  otherCopy + "): pointing it at this one");
  if (const system::StepError error = system::registerLoginItem(*agent_);
      error) {
    restoreFile(flagPath, before);
    return fail(ErrorCode::kLoginItemRefused,
                "cannot point the login item at this copy: " + error.message,
                "the flag file was put back as it was; fix the cause and "
                "resume again",
                std::move(steps), error.underlying);
  }
  // Registering an item the system knows starts nothing: this copy's agent
  // is started unless one runs.
  return afterRegistration(std::move(steps), "login item enabled",
                           AgentStart::kOurs);
}

Outcome KeepAlive::afterRegistration(std::vector<std::string> steps,
                                     const std::string& done,
                                     AgentStart start) const {
  const auto report = system::loginItemStatus(*agent_);
  if (report.state == LoginItem::kRequiresApproval) {
    steps.push_back(done + ", but it requires approval");
    return awaitingApproval(std::move(steps));
  }
  steps.push_back(done);
  if (start == AgentStart::kOurs) {
    if (const system::StepError error = startAgent(*agent_); error) {
      return fail(ErrorCode::kLoginItemRefused,
                  "cannot start this copy's agent: " + error.message,
                  "the login item names this copy; try again", std::move(steps),
                  error.underlying);
    }
  } else if (start == AgentStart::kSystems) {
    // The system starts a login item after the registration has returned.
    awaitAgent(*agent_, settings::startWait());
  }
  const std::vector<int> agents = runningPids(agent_->bundleId);
  steps.push_back(agents.empty()
                      ? std::string("no agent running yet")
                      : "agent running, pid " + std::to_string(agents.front()));
  return succeeded(std::move(steps));
}

Outcome KeepAlive::awaitingApproval(std::vector<std::string> steps) const {
  if (std::string error = endAgentsAgainstTheSwitch(steps); !error.empty()) {
    return fail(ErrorCode::kBroadcastFailed, error, kAgentsStillRunAdvice,
                std::move(steps));
  }
  Outcome outcome = succeeded(std::move(steps));
  outcome.needsApproval = true;
  outcome.advice = system::approvalAdvice();
  return outcome;
}

std::string KeepAlive::endAgentsAgainstTheSwitch(
    std::vector<std::string>& steps) const {
  const std::vector<int> agents = runningPids(agent_->bundleId);
  if (agents.empty()) {
    return {};
  }
  steps.push_back(
      "the login item is switched off (it waits for the user's approval), "
      "yet agents run (pid " +
      pidList(agents) +
      "): ending them; the flag keeps the user's on for when the item is "
      "allowed again");
  return endAgents(*agent_, steps);
}

Outcome KeepAlive::pause() {
  std::string flagPath;
  std::optional<OperationLock> lock;
  if (auto refused = prepare(&flagPath, lock, false)) {
    return std::move(*refused);
  }
  std::vector<std::string> steps;
  if (std::string error = switchOff(flagPath, steps); !error.empty()) {
    return fail(ErrorCode::kFlagFileUnusable, error,
                "nothing was posted: an agent that ended now could be "
                "started again with the duty on; fix the flag file first");
  }
  if (std::string error = endAgents(*agent_, steps); !error.empty()) {
    return fail(ErrorCode::kBroadcastFailed, error, kAgentsStillRunAdvice,
                std::move(steps));
  }
  return succeeded(std::move(steps));
}

Outcome KeepAlive::pauseUnless(bool sessionEnds) {
  if (!sessionEnds) {
    return pause();
  }
  if (!problem_.empty()) {
    return fail(ErrorCode::kNoUsableAgent, problem_, advice_);
  }
  // The agent goes on running until the session ends it: told, it opens
  // nothing meanwhile, where it would otherwise reopen the application the
  // session is closing. A post that misses it is no reason to hold up the
  // quit: the workspace's notice may still reach it.
  std::vector<std::string> steps{
      "the session ends: keep-alive stays as it is for the next login"};
  const std::string error =
      system::postNotification(agent_->sessionEndsName, std::nullopt);
  steps.push_back(
      error.empty()
          ? "the session's end told to the agent: " + agent_->sessionEndsName
          : "the session's end did not reach every receiver: " + error);
  return succeeded(std::move(steps));
}

std::string KeepAlive::switchOff(const std::string& flagPath,
                                 std::vector<std::string>& steps) const {
  // Without a container there is no flag file, which reads as off already.
  if (flagPath.empty()) {
    return {};
  }
  // Switching off needs no free space: the user's quit must take on a full
  // disk too.
  std::string how;
  if (std::string error = writeFlagOff(flagPath, &how); !error.empty()) {
    return error;
  }
  steps.push_back("flag FALSE in " + flagPath +
                  (how.empty() ? std::string() : ": " + how));
  return {};
}

std::optional<std::string> KeepAlive::flagFilePath() const {
  // The container as the agent finds it, through the same seam.
  const auto container = platform::FileManager::defaultManager()
                             .containerURLForSecurityApplicationGroupIdentifier(
                                 agent_->appGroupId);
  if (!container) {
    return std::nullopt;
  }
  return agent_flag::pathInContainer(container->path());
}

Outcome KeepAlive::disable() {
  std::string flagPath;
  std::optional<OperationLock> lock;
  LoginItem item = LoginItem::kNotFound;
  if (auto refused = prepare(&flagPath, lock, false, &item)) {
    return std::move(*refused);
  }
  std::vector<std::string> steps;
  if (!flagPath.empty()) {
    if (std::string error = writeFileWhole(disablingMarkPath(flagPath), "");
        !error.empty()) {
      return fail(ErrorCode::kFlagFileUnusable, error,
                  "nothing was changed; make the group container writable "
                  "for this user");
    }
  }
  return switchOffForGood(flagPath, std::move(steps));
}

Outcome KeepAlive::switchOffForGood(const std::string& flagPath,
                                    std::vector<std::string> steps) {
  if (std::string error = switchOff(flagPath, steps); !error.empty()) {
    return fail(ErrorCode::kFlagFileUnusable, error,
                "nothing else was changed; fix the flag file first",
                std::move(steps));
  }
  std::optional<Outcome> unregistered;
  if (const auto why =
          system::whyLoginItemIsOutOfReach(*agent_, mainAppBundle_)) {
    unregistered = fail(ErrorCode::kLoginItemOutOfReach,
                        "cannot unregister the login item from here: " + *why,
                        "call disable from inside the application");
  } else if (const system::StepError error =
                 system::unregisterLoginItem(*agent_);
             error) {
    unregistered = fail(ErrorCode::kLoginItemRefused,
                        "cannot unregister the login item: " + error.message,
                        "the agents were ended; fix the cause and disable "
                        "again",
                        {}, error.underlying);
  } else {
    steps.push_back("login item unregistered");
    if (!flagPath.empty()) {
      unlink(disablingMarkPath(flagPath).c_str());
    }
  }
  if (std::string error = endAgents(*agent_, steps); !error.empty()) {
    return fail(ErrorCode::kBroadcastFailed, error,
                unregistered ? std::string(kAgentsStillRunAdvice) + "; and " +
                                   unregistered->error
                             : std::string(kAgentsStillRunAdvice),
                std::move(steps));
  }
  if (unregistered) {
    unregistered->steps = std::move(steps);
    return std::move(*unregistered);
  }
  return succeeded(std::move(steps));
}

Status KeepAlive::status() const {
  Status status;
  status.flag = agent_flag::Reading{agent_flag::State::NoContainer, ""};
  if (!agent_) {
    status.loginItem = LoginItem::kNotFound;
    status.loginItemDetail = problem_;
    return status;
  }
  status.flagPath = flagFilePath();
  if (status.flagPath) {
    status.flag =
        agent_flag::read(platform::FileURL::fileURLWithPath(*status.flagPath));
  }
  const auto report = system::loginItemStatus(*agent_);
  status.loginItem = report.state;
  status.loginItemDetail = problem_.empty() ? report.detail : problem_;
  status.loginItemError = report.error;
  // A disable cut short is the user's off, whatever it left registered.
  status.chosen = isChosen(report.state) &&
                  !(status.flagPath && disableUnderWay(*status.flagPath));
  status.loginItemLost =
      status.flagPath && isLost(report.state, *status.flagPath);
  const bool flagOn = status.flag.state == agent_flag::State::On;
  status.on = flagOn && status.chosen && report.state == LoginItem::kEnabled;
  status.needsUserApproval =
      status.chosen && report.state == LoginItem::kRequiresApproval;
  status.notInstalled = whyNotInstalled().value_or("");
  for (const Process& process : system::runningProcesses(agent_->bundleId)) {
    status.agentPids.push_back(process.pid);
    const std::string executable = system::executableOf(process);
    status.agentApplications.push_back(
        executable.empty() ? std::string() : applicationOfAgent(executable));
  }
  status.mainAppPids = runningPids(agent_->mainAppBundleId);
  return status;
}

Status KeepAlive::refresh() {
  if (agent_ && problem_.empty()) {
    const auto needsEnding = [this] {
      const system::LoginItemReport item = system::loginItemStatus(*agent_);
      return item.error.empty() && item.state == LoginItem::kRequiresApproval &&
             !runningPids(agent_->bundleId).empty();
    };
    if (const auto path = flagFilePath(); path && needsEnding()) {
      // Under the operations' lock, and only if it still holds then: an
      // enable or a disable meanwhile has said what the user wants.
      const OperationLock lock(*path);
      if (lock.error().empty() && needsEnding()) {
        std::vector<std::string> steps;
        endAgentsAgainstTheSwitch(steps);
      }
    }
  }
  return status();
}

Status KeepAlive::settledStatus() const {
  std::optional<OperationLock> lock;
  if (agent_) {
    if (const std::optional<std::string> path = flagFilePath()) {
      lock.emplace(*path);
    }
  }
  return status();
}

}  // namespace keepalive
