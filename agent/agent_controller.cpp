#include "agent/agent_controller.h"

#include <string_view>

#include "agent/agent_config.h"

namespace {

constexpr std::string_view kAgentFlagFilePath =
    "Library/Application Support/Quorvantis/.quorvantis.agent";

// The Unicode upper-case of a text is "TRUE" exactly when the text is the
// four letters t, r, u, e in any case: no other character maps onto them.
bool isTrueIgnoringCase(std::string_view text) {
  constexpr std::string_view kTrue = "TRUE";
  if (text.size() != kTrue.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kTrue.size(); ++i) {
    const char upper = text[i] >= 'a' && text[i] <= 'z'
                           ? static_cast<char>(text[i] - 32)
                           : text[i];
    if (upper != kTrue[i]) {
      return false;
    }
  }
  return true;
}

bool flagSaysTrue(const platform::FileURL& flagFile) {
  const std::optional<platform::Data> data =
      platform::Data::dataWithContentsOfURL(flagFile, 0);
  if (!data) {
    return false;
  }
  const std::optional<std::string> text = platform::stringWithUTF8Data(*data);
  if (!text) {
    return false;
  }
  return isTrueIgnoringCase(
      platform::stringByTrimmingWhitespaceAndNewlines(*text));
}

}  // namespace

AgentController::AgentController()
    : timer(nullptr),
      appGroupId(agent_config::kAppGroupId),
      mainAppBundleId(agent_config::kMainAppBundleId),
      gracefulQuitNotificationName(agent_config::kGracefulQuitNotificationName),
      shouldTerminate(false),
      maxConsecutiveRelaunches(3),
      stablePeriod(120.0),
      consecutiveRelaunches(0),
      lastRelaunchTime(std::nullopt) {}

AgentController::~AgentController() { stop(); }

std::optional<platform::FileURL> AgentController::agentFlagFileURL() const {
  std::optional<platform::FileURL> container =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier(appGroupId);
  if (!container) {
    return std::nullopt;
  }
  return container->URLByAppendingPathComponent(kAgentFlagFilePath);
}

void AgentController::checkMainApp() {
  if (shouldTerminate) {
    return;
  }
  const std::optional<platform::FileURL> flagFile = agentFlagFileURL();
  if (!flagFile || !flagSaysTrue(*flagFile)) {
    return;
  }
  const bool running =
      !platform::RunningApplication::runningApplicationsWithBundleIdentifier(
           mainAppBundleId)
           .empty();
  if (!running) {
    if (consecutiveRelaunches >= maxConsecutiveRelaunches) {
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
