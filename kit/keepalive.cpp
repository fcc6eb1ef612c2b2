#include "kit/keepalive.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "kit/agent_processes.h"
#include "kit/embedded_agent.h"
#include "kit/flag_file.h"
#include "kit/keepalive_platform.h"
#include "kit/operation_lock.h"
#include "kit/outcome.h"
#include "kit/volume_check.h"

namespace keepalive {
namespace {

using internal::fail;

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

KeepAlive::Prepared::Prepared() = default;
KeepAlive::Prepared::Prepared(Prepared&&) noexcept = default;
KeepAlive::Prepared::~Prepared() = default;

// What every operation that writes the flag needs first: a usable agent,
// its flag file's path, the lock of this application's operations, and
// where asked the login item's state.
KeepAlive::Prepared KeepAlive::prepare(bool needsContainer,
                                       bool readsLoginItem) const {
  Prepared prepared;
  prepared.refused = prepareFlagAndLock(needsContainer, prepared);
  if (prepared.refused || !readsLoginItem) {
    return prepared;
  }
  const system::LoginItemReport item = system::loginItemStatus(*agent_);
  if (!item.error.empty()) {
    prepared.refused = fail(ErrorCode::kLoginItemRefused, item.error,
                            kUnreadableLoginItemAdvice);
    return prepared;
  }
  prepared.loginItem = item.state;
  prepared.otherCopy = item.otherCopy;
  prepared.goneCopy = item.goneCopy;
  return prepared;
}

std::optional<Outcome> KeepAlive::prepareFlagAndLock(bool needsContainer,
                                                     Prepared& prepared) const {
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
  prepared.flagPath = *path;
  if (std::string error = whyFlagPathIsUnusable(*path); !error.empty()) {
    return fail(ErrorCode::kFlagFileUnusable, error,
                "remove it; the kit writes the flag file itself");
  }
  prepared.lock = std::make_unique<OperationLock>(*path);
  if (prepared.lock->busy()) {
    return fail(ErrorCode::kBusy, prepared.lock->error(),
                "try again once it has finished");
  }
  if (!prepared.lock->error().empty()) {
    return fail(ErrorCode::kFlagFileUnusable, prepared.lock->error(),
                "make the group container writable for this user");
  }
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
  // An item whose copy of the application is gone is the user's choice
  // still, and lost: nothing starts at the next login.
  const bool copyGone = !report.goneCopy.empty();
  status.chosen = (isChosen(report.state) || copyGone) &&
                  !(status.flagPath && disableUnderWay(*status.flagPath));
  status.loginItemLost =
      copyGone || (status.flagPath && isLost(report.state, *status.flagPath));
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
    if (const auto path = flagFilePath()) {
      // Under the operations' lock, and only if it still holds then: an
      // enable or a disable meanwhile has said what the user wants.
      if (const auto due = dueOnRefresh(*path)) {
        const OperationLock lock(*path);
        if (lock.error().empty() && dueOnRefresh(*path) == due) {
          std::vector<std::string> steps;
          if (*due == RefreshDue::kEndAgents) {
            endAgentsAgainstTheSwitch(steps);
          } else {
            startAgent(*agent_);
          }
        }
      }
    }
  }
  return status();
}

std::optional<KeepAlive::RefreshDue> KeepAlive::dueOnRefresh(
    const std::string& flagPath) const {
  const system::LoginItemReport item = system::loginItemStatus(*agent_);
  if (!item.error.empty()) {
    return std::nullopt;
  }
  const bool agentsRun = !runningPids(agent_->bundleId).empty();
  if (item.state == LoginItem::kRequiresApproval) {
    return agentsRun ? std::optional(RefreshDue::kEndAgents) : std::nullopt;
  }
  // Allowed again in System Settings (which Apple does not say starts the
  // item), or its agent ended while the application ran: the user's on,
  // kept in the flag, wants this copy's agent running.
  if (item.state == LoginItem::kEnabled && !agentsRun &&
      item.otherCopy.empty() && !disableUnderWay(flagPath) &&
      agent_flag::read(platform::FileURL::fileURLWithPath(flagPath)).state ==
          agent_flag::State::On &&
      !whyNotInstalled()) {
    return RefreshDue::kStartAgent;
  }
  return std::nullopt;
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
