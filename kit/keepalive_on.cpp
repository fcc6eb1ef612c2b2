// The operations that switch keep-alive on: enable, resume, and the
// registrations and starts of the agent they lead to.
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/agent_processes.h"
#include "kit/flag_file.h"
#include "kit/keepalive.h"
#include "kit/keepalive_platform.h"
#include "kit/operation_lock.h"
#include "kit/outcome.h"
#include "kit/settings.h"
#include "kit/whole_file.h"

namespace keepalive {
namespace {

using internal::fail;
using internal::kAgentsStillRunAdvice;
using internal::succeeded;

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

// What one registration of the login item left: whether the system
// launches the agent itself (it does for an item it did not know), and the
// system's answer where the item is not registered.
struct Registration {
  bool systemStarts = false;
  system::StepError error;
};

// The login item's state now, as far as it is this copy's: one that runs
// another copy of the application (Linux: an entry left by an older place)
// is not registered for this one.
LoginItem stateNow(const Agent& agent) {
  const system::LoginItemReport report = system::loginItemStatus(agent);
  if (!report.error.empty()) {
    return LoginItem::kNotFound;
  }
  if (report.state == LoginItem::kEnabled && !report.otherCopy.empty()) {
    return LoginItem::kNotRegistered;
  }
  return report.state;
}

std::string describe(const system::StepError& answer) {
  std::string text = "\"" + answer.message + "\"";
  if (answer.underlying) {
    text += " (" + answer.underlying->domain + " " +
            std::to_string(answer.underlying->code) + ")";
  }
  return text;
}

// Registers the login item of `agent`, known as `before`, and judges the
// registration by the state the system reports afterwards rather than by
// its answer alone: SMAppService answers a registered item with
// kSMErrorAlreadyRegistered, with other errors, or with success, and
// answers an item the user switched off with kSMErrorLaunchDeniedByUser,
// while the item is as the caller wants it. An item that reads as not
// registered right after a second registration (Apple: "the service
// attempted to reregister after it was already registered") is registered
// once more, never again.
Registration registerItem(const Agent& agent, LoginItem before,
                          std::vector<std::string>& steps) {
  system::StepError answer = system::registerLoginItem(agent);
  LoginItem after = stateNow(agent);
  bool known = isChosen(before);
  if (known && !isChosen(after)) {
    steps.push_back(
        "the system dropped the login item on its second registration (it "
        "is " +
        std::string(loginItemName(after)) + "): registering it once more");
    answer = system::registerLoginItem(agent);
    after = stateNow(agent);
    known = false;
  }
  if (!isChosen(after)) {
    if (!answer) {
      answer.message = "the system registered nothing (the login item is " +
                       std::string(loginItemName(after)) + ")";
    }
    return {false, answer};
  }
  if (answer) {
    steps.push_back("the system answered " + describe(answer) +
                    ", and the login item is " +
                    std::string(loginItemName(after)));
  }
  return {!known && after == LoginItem::kEnabled, {}};
}

}  // namespace

Outcome KeepAlive::enable() {
  if (problem_.empty()) {
    if (const auto why = whyNotInstalled()) {
      return fail(ErrorCode::kApplicationNotInstalled, *why,
                  "move the application to the Applications folder and open "
                  "it from there; nothing was changed");
    }
  }
  Prepared prepared = prepare(true, true);
  if (prepared.refused) {
    return std::move(*prepared.refused);
  }
  const std::string& flagPath = prepared.flagPath;
  const LoginItem item = prepared.loginItem;
  std::optional<std::string> before;
  std::vector<std::string> steps;
  if (auto refused = switchOn(flagPath, &before, &steps)) {
    return std::move(*refused);
  }
  if (const auto why =
          system::whyLoginItemIsOutOfReach(*agent_, mainAppBundle_)) {
    if (isChosen(item)) {
      unlink(disablingMarkPath(flagPath).c_str());
      return afterRegistration(
          std::move(steps), "login item already registered", AgentStart::kOurs);
    }
    restoreFile(flagPath, before);
    return fail(ErrorCode::kLoginItemOutOfReach,
                "cannot register the login item from here: " + *why,
                "call enable from inside the application", std::move(steps));
  }
  if (std::string error = endOtherCopies(steps); !error.empty()) {
    restoreFile(flagPath, before);
    return fail(ErrorCode::kBroadcastFailed, error, kAgentsStillRunAdvice,
                std::move(steps));
  }
  const Registration registration = registerItem(*agent_, item, steps);
  if (registration.error) {
    // Nothing half-way: the flag goes back as it was.
    restoreFile(flagPath, before);
    return fail(ErrorCode::kLoginItemRefused,
                "cannot register the login item: " + registration.error.message,
                "the flag file and the login item were put back as they "
                "were; fix the cause and enable again",
                {}, registration.error.underlying);
  }
  // The user's on replaces an off that was cut short.
  unlink(disablingMarkPath(flagPath).c_str());
  // The system launches a login item when it registers it, and an item it
  // knew already (after a pause, or another copy's) not at all: that one's
  // agent is this copy's to start. One waiting for approval starts nothing.
  return afterRegistration(
      std::move(steps), "login item registered",
      registration.systemStarts ? AgentStart::kSystems : AgentStart::kOurs);
}

Outcome KeepAlive::resume() {
  if (problem_.empty()) {
    if (const auto why = whyNotInstalled()) {
      return succeeded({"not installed: " + *why + "; nothing changed"});
    }
  }
  Prepared prepared = prepare(true, true);
  if (prepared.refused) {
    return std::move(*prepared.refused);
  }
  const std::string& flagPath = prepared.flagPath;
  const LoginItem item = prepared.loginItem;
  if (disableUnderWay(flagPath)) {
    return switchOffForGood(
        flagPath,
        {"a disable did not finish (the mark " + disablingMarkPath(flagPath) +
         " is there): finishing it, keep-alive stays off"});
  }
  // An item that runs a copy of the application that is gone (moved or
  // removed since) is the user's choice still: it is pointed here below.
  const bool copyGone = !prepared.goneCopy.empty();
  if (!copyGone && isLost(item, flagPath)) {
    return registerAgain();
  }
  if (!isChosen(item) && !copyGone) {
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
  if (copyGone || !prepared.otherCopy.empty()) {
    return pointHere(std::move(steps), flagPath, before,
                     copyGone ? prepared.goneCopy : prepared.otherCopy);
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
  const Registration registration =
      registerItem(*agent_, LoginItem::kNotRegistered, steps);
  if (registration.error) {
    return fail(ErrorCode::kLoginItemRefused,
                "cannot register the lost login item again: " +
                    registration.error.message,
                "the flag still says TRUE; fix the cause and resume again, "
                "or disable",
                std::move(steps), registration.error.underlying);
  }
  return afterRegistration(
      std::move(steps), "login item registered again",
      registration.systemStarts ? AgentStart::kSystems : AgentStart::kOurs);
}

Outcome KeepAlive::pointHere(std::vector<std::string> steps,
                             const std::string& flagPath,
                             const std::optional<std::string>& before,
                             const std::string& otherCopy) {
  steps.push_back("the login item names another copy of the application (" +
                  otherCopy + "): pointing it at this one");
  // Registered for another copy is not registered for this one.
  const Registration registration =
      registerItem(*agent_, LoginItem::kNotRegistered, steps);
  if (registration.error) {
    restoreFile(flagPath, before);
    return fail(ErrorCode::kLoginItemRefused,
                "cannot point the login item at this copy: " +
                    registration.error.message,
                "the flag file was put back as it was; fix the cause and "
                "resume again",
                std::move(steps), registration.error.underlying);
  }
  // Registering an item the system knows starts nothing: this copy's agent
  // is started unless one runs.
  return afterRegistration(
      std::move(steps), "login item enabled",
      registration.systemStarts ? AgentStart::kSystems : AgentStart::kOurs);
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

}  // namespace keepalive
