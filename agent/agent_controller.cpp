#include "agent/agent_controller.h"

#include "agent/agent_config.h"
#include "contract/agent_flag.h"

AgentController::AgentController()
    : timer(nullptr),
      appGroupId(agent_config::kAppGroupId),
      mainAppBundleId(agent_config::kMainAppBundleId),
      gracefulQuitNotificationName(agent_config::kGracefulQuitNotificationName),
      shouldTerminate(false),
      maxConsecutiveRelaunches(agent_config::kMaxConsecutiveRelaunches),
      stablePeriod(agent_config::kStablePeriod),
      consecutiveRelaunches(0),
      lastRelaunchTime(std::nullopt),
      sessionEndsNotificationName(agent_config::kSessionEndsNotificationName),
      sessionEndPeriod(agent_config::kSessionEndPeriod) {}

AgentController::~AgentController() { stop(); }

std::optional<platform::FileURL> AgentController::agentFlagFileURL() const {
  std::optional<platform::FileURL> container =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier(appGroupId);
  if (!container) {
    return std::nullopt;
  }
  return container->URLByAppendingPathComponent(agent_flag::kRelativePath);
}

void AgentController::checkMainApp() {
  if (shouldTerminate) {
    return;
  }
  const std::optional<platform::FileURL> flagFile = agentFlagFileURL();
  if (!flagFile || agent_flag::read(*flagFile).state != agent_flag::State::On) {
    return;
  }
  const bool running =
      !platform::RunningApplication::runningApplicationsWithBundleIdentifier(
           mainAppBundleId)
           .empty();
  if (!running) {
    if (sessionIsEnding() ||
        consecutiveRelaunches >= maxConsecutiveRelaunches) {
      return;
    }
    consecutiveRelaunches += 1;
    lastRelaunchTime = platform::Date::date();
    relaunchMainApp();
    return;
  }
  if (!lastRelaunchTime) {
    return;
  }
  const double elapsed =
      platform::Date::date().timeIntervalSinceDate(*lastRelaunchTime);
  if (elapsed < stablePeriod) {
    return;
  }
  consecutiveRelaunches = 0;
  lastRelaunchTime = std::nullopt;
}

void AgentController::handleSessionEnd() {
  sessionEndTime = platform::secondsSinceBoot();
}

bool AgentController::sessionIsEnding() {
  if (!sessionEndTime) {
    return false;
  }
  const double elapsed = platform::secondsSinceBoot() - *sessionEndTime;
  if (elapsed >= 0 && elapsed < sessionEndPeriod) {
    return true;
  }
  sessionEndTime = std::nullopt;
  return false;
}
