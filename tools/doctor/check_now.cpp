#include <filesystem>

#include "contract/agent_flag.h"
#include "contract/values.h"
#include "tools/doctor/checks.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;

std::string pids(const std::vector<platform::RunningApplication>& apps) {
  std::string text;
  for (const auto& app : apps) {
    text +=
        (text.empty() ? "" : ", ") + std::to_string(app.processIdentifier());
  }
  return text;
}

// Whether the agent has a container.
void checkContainer(Report& report, const Context& context) {
  const keepalive::Agent& agent = context.agent;
  if (!context.container) {
    report.fail("now.container", "no container for " + agent.appGroupId,
                "make sure the user has a home folder and the group "
                "identifier is right");
    return;
  }
  report.ok("now.container", "container of " + agent.appGroupId + ": " +
                                 context.container->path());
}

// The fix for a flag that reads off: write TRUE; or, where a flag file lies
// in another group's container (a common mistake), write it in this one's.
std::string flagFix(const keepalive::Agent& agent,
                    const std::optional<platform::FileURL>& container) {
  std::string fix =
      "the main application writes TRUE there (any letter case, white "
      "space around it) while the agent is to keep it running";
  if (!container) {
    return fix;
  }
  std::error_code error;
  const fs::path groups = fs::path(container->path()).parent_path();
  for (fs::directory_iterator it(groups, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path other = agent_flag::pathInContainer(it->path().string());
    if (it->path().filename() != agent.appGroupId && fs::exists(other, error)) {
      fix = "a flag file lies in the container of " +
            it->path().filename().string() +
            " instead: write it in the container of " + agent.appGroupId +
            " (both bundles must hold that group)";
    }
  }
  return fix;
}

// The flag as the agent reads it, and where it lies.
void checkFlag(Report& report, const Context& context) {
  const keepalive::Agent& agent = context.agent;
  const std::optional<platform::FileURL>& container = context.container;
  const agent_flag::Reading& reading = context.flag;
  const std::string where = container
                                ? agent_flag::pathInContainer(container->path())
                                : std::string("(no container)");
  if (reading.state == agent_flag::State::On) {
    report.ok("now.flag", "flag file " + where +
                              " reads on: " + displayed(reading.trimmedText));
    return;
  }
  std::string detail = "flag file " + where + " reads off: " +
                       std::string(agent_flag::describe(reading.state));
  if (reading.state == agent_flag::State::OtherText) {
    detail += ", " + displayed(reading.trimmedText);
  }
  report.warn("now.flag", detail, flagFix(agent, container));
}

// Whether the main application runs, and what a running agent does about
// it, in this build's numbers.
void checkMainAppRuns(Report& report, const Context& context) {
  const keepalive::Agent& agent = context.agent;
  const bool flagOn = context.flag.state == agent_flag::State::On;
  const auto mainApps =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          agent.mainAppBundleId);
  if (!mainApps.empty()) {
    report.ok("now.main-app",
              "main application running: pid " + pids(mainApps));
    return;
  }
  report.warn(
      "now.main-app", "main application not running",
      flagOn ? "a running agent opens it within " +
                   seconds(contract::kCheckInterval) +
                   ", unless it has relaunched it " +
                   std::to_string(contract::kMaxConsecutiveRelaunches) +
                   " times in a row: then it waits until it has seen it "
                   "running " +
                   seconds(contract::kStablePeriod) +
                   " after the latest relaunch (start it yourself, or "
                   "restart the agent)"
             : std::string("nothing will open it while the flag reads off"));
}

// Whether an agent runs.
void checkAgentRuns(Report& report, const Context& context) {
  const keepalive::Agent& agent = context.agent;
  const auto agents =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          agent.bundleId);
  if (!agents.empty()) {
    report.ok("now.agent", "agent running: pid " + pids(agents));
    return;
  }
  report.warn("now.agent", "no agent running",
              "start it from the main application (on macOS, register it "
              "with SMAppService.loginItem)");
}

}  // namespace

void checkWhatTheAgentSees(Report& report, const Context& context) {
  static const std::vector<GroupCheck> kChecks = {
      {"the group's container", checkContainer, true},
      {"the flag, as the agent reads it", checkFlag, true},
      {"the main application running", checkMainAppRuns, true},
      {"an agent running", checkAgentRuns, true},
  };
  if (context.agents.size() == 1) {
    runGroup(report, "What the agent sees now", kChecks, context);
  }
}

void readWhatTheAgentSees(Context& context) {
  context.container = platform::FileManager::defaultManager()
                          .containerURLForSecurityApplicationGroupIdentifier(
                              context.agent.appGroupId);
  context.flag = agent_flag::read(
      context.container
          ? std::optional(platform::FileURL::fileURLWithPath(
                agent_flag::pathInContainer(context.container->path())))
          : std::nullopt);
}

}  // namespace doctor
