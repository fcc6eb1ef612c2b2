// The doctor's run: a first step fills the context, which every group of
// checks then only reads, in the groups' order.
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
    context.agent = keepalive::readAgent(context.agents.front());
    context.agentName =
        std::filesystem::path(context.agent.bundlePath).stem().string();
    context.agentInfo =
        readPropertyList(context.agent.bundlePath + "/Contents/Info.plist");
    context.agentExecutable = agentExecutableOf(context);
    readSigningFacts(options, context);
    readWhatTheAgentSees(context);
  }

  checkLayout(report, context);
  checkAgentInfoPlist(report, context);
  checkSigning(report, context);
  checkWhatTheAgentSees(report, context);
  return checks;
}

}  // namespace doctor
