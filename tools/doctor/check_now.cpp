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

}  // namespace

void checkWhatTheAgentSees(Report& report, const Context& context) {
  if (context.agents.size() != 1) {
    return;
  }
  const keepalive::Agent& embedded = context.agent;
  report.group("What the agent sees now");
  const std::optional<platform::FileURL> container =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier(
              embedded.appGroupId);
  std::optional<platform::FileURL> flagFile;
  if (container) {
    flagFile = platform::FileURL::fileURLWithPath(
        agent_flag::pathInContainer(container->path()));
    report.ok("now.container",
              "container of " + embedded.appGroupId + ": " + container->path());
  } else {
    report.fail("now.container", "no container for " + embedded.appGroupId,
                "make sure the user has a home folder and the group "
                "identifier is right");
  }
  const agent_flag::Reading reading = agent_flag::read(flagFile);
  const std::string where = flagFile ? flagFile->path() : "(no container)";
  if (reading.state == agent_flag::State::On) {
    report.ok("now.flag", "flag file " + where +
                              " reads on: " + displayed(reading.trimmedText));
  } else {
    std::string detail = "flag file " + where + " reads off: " +
                         std::string(agent_flag::describe(reading.state));
    if (reading.state == agent_flag::State::OtherText) {
      detail += ", " + displayed(reading.trimmedText);
    }
    std::string fix =
        "the main application writes TRUE there (any letter case, white "
        "space around it) while the agent is to keep it running";
    // A flag written into another group's container is a common mistake.
    if (container) {
      std::error_code error;
      const fs::path groups = fs::path(container->path()).parent_path();
      for (fs::directory_iterator it(groups, error), end; !error && it != end;
           it.increment(error)) {
        const fs::path other = agent_flag::pathInContainer(it->path().string());
        if (it->path().filename() != embedded.appGroupId &&
            fs::exists(other, error)) {
          fix = "a flag file lies in the container of " +
                it->path().filename().string() +
                " instead: write it in the container of " +
                embedded.appGroupId + " (both bundles must hold that group)";
        }
      }
    }
    report.warn("now.flag", detail, fix);
  }
  const auto mainApps =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          embedded.mainAppBundleId);
  if (!mainApps.empty()) {
    report.ok("now.main-app",
              "main application running: pid " + pids(mainApps));
  } else {
    report.warn(
        "now.main-app", "main application not running",
        reading.state == agent_flag::State::On
            ? "a running agent opens it within " +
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
  const auto agents =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          embedded.bundleId);
  if (!agents.empty()) {
    report.ok("now.agent", "agent running: pid " + pids(agents));
  } else {
    report.warn("now.agent", "no agent running",
                "start it from the main application (on macOS, register it "
                "with SMAppService.loginItem)");
  }
}

}  // namespace doctor
