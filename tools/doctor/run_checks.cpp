// The order of the groups of checks, each from what the ones before found.
#include <filesystem>
#include <system_error>

#include "kit/embedded_agent.h"
#include "tools/doctor/checks.h"
#include "tools/doctor/doctor.h"

namespace doctor {

std::vector<Check> runChecks(const Options& options) {
  std::vector<Check> checks;
  Report report(checks);
  Context context;
  // The file-system calls here take an error code: a loop of links, a name
  // too long or a folder that cannot be entered is a finding, not a crash.
  std::error_code error;
  context.mainApp = std::filesystem::absolute(options.mainAppBundle, error);
  if (error) {
    context.mainApp = options.mainAppBundle;
  }
  context.mainApp = context.mainApp.lexically_normal();
  context.mainInfo =
      readPropertyList((context.mainApp / "Contents/Info.plist").string());
  context.mainId = stringAt(context.mainInfo, "CFBundleIdentifier");
  context.agents = keepalive::embeddedAgentBundles(context.mainApp.string());
  if (context.agents.size() == 1) {
    context.embedded.bundle = context.agents.front();
    context.embedded.name = context.embedded.bundle.stem().string();
    context.embedded.info = readPropertyList(
        (context.embedded.bundle / "Contents/Info.plist").string());
    context.embedded.agentId =
        stringAt(context.embedded.info, "CFBundleIdentifier");
    context.embedded.group =
        stringAt(context.embedded.info, keepalive::kAppGroupKey);
    context.embedded.mainId =
        stringAt(context.embedded.info, keepalive::kMainAppKey);
    context.embedded.quit =
        stringAt(context.embedded.info, keepalive::kGracefulQuitKey);
  }

  checkLayout(report, context);
  checkAgentInfoPlist(report, context);
  checkSigning(report, options, context);
  checkWhatTheAgentSees(report, context);
  return checks;
}

}  // namespace doctor
