#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "agent/main_app_locator.h"
#include "kit/embedded_agent.h"
#include "tools/doctor/checks.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoginItems = keepalive::kLoginItemsFolder;

// Agent bundles (by the kit's rule) found anywhere under the main
// application's Contents but in the one place the agent must be, a few
// levels deep at most.
std::vector<std::string> misplacedAgents(const fs::path& mainApp) {
  std::vector<std::string> found;
  std::error_code error;
  fs::recursive_directory_iterator walk(
      mainApp / "Contents", fs::directory_options::skip_permission_denied,
      error);
  for (; !error && walk != fs::recursive_directory_iterator();
       walk.increment(error)) {
    if (walk.depth() > 5) {
      walk.disable_recursion_pending();
      continue;
    }
    const fs::path& path = walk->path();
    if (path.extension() == ".app" && walk->is_directory(error)) {
      walk.disable_recursion_pending();
      if (path.parent_path() != mainApp / kLoginItems &&
          keepalive::isAgentBundle(path.string())) {
        std::error_code relativeError;
        const fs::path relative = fs::relative(path, mainApp, relativeError);
        found.push_back(relativeError ? path.string() : relative.string());
      }
    }
  }
  return found;
}

// The bundle whose Contents/MacOS holds the executable at the real path
// `executable`, or none.
std::optional<std::string> bundleOf(const std::string& executable) {
  const auto at = executable.rfind("/Contents/MacOS/");
  if (at == std::string::npos ||
      executable.find('/', at + std::strlen("/Contents/MacOS/")) !=
          std::string::npos) {
    return std::nullopt;
  }
  return executable.substr(0, at);
}

// The main application's executable must be a file of its own
// Contents/MacOS, links resolved, as the agent's launcher requires: one
// that leads out is never started.
void checkMainExecutable(Report& report, const Context& context) {
  if (!context.mainInfo) {
    return;  // said by layout.main-info-plist
  }
  const fs::path& mainApp = context.mainApp;
  const std::string name = stringAt(context.mainInfo, "CFBundleExecutable");
  std::error_code error;
  const fs::path macOS = fs::canonical(mainApp / "Contents/MacOS", error);
  const fs::path real =
      error || name.empty() || name.find('/') != std::string::npos
          ? fs::path()
          : fs::canonical(macOS / name, error);
  if (real.empty() || error) {
    report.fail("layout.main-executable",
                "main executable Contents/MacOS/" + name + " is missing",
                "give the main application's Info.plist the CFBundleExecutable "
                "of a program in Contents/MacOS");
  } else if (real.parent_path() != macOS) {
    report.fail("layout.main-executable",
                "main executable Contents/MacOS/" + name + " leads to " +
                    real.string() +
                    ", outside Contents/MacOS: the agent's launcher refuses "
                    "to start it",
                "make the executable a file of Contents/MacOS itself, not a "
                "link to elsewhere");
  } else {
    report.ok("layout.main-executable",
              "main executable Contents/MacOS/" + name);
  }
}

// The main application's identifier is the one the agent was built for.
void checkMainIdentifier(Report& report, const Context& context) {
  const std::string& mainId = context.mainId;
  const std::string at = " at " + context.mainApp.string();
  if (!context.mainInfo) {
    report.fail(
        "layout.main-info-plist",
        "no readable Contents/Info.plist in " + context.mainApp.string(),
        "give the main application's .app bundle");
  } else if (context.agents.size() != 1 ||
             mainId == context.agent.mainAppBundleId) {
    report.ok("layout.main-identifier", "main application " + mainId + at);
  } else {
    report.fail(
        "layout.main-identifier",
        "main application identifier " + (mainId.empty() ? "missing" : mainId) +
            "; the agent was built for " + context.agent.mainAppBundleId,
        "build the agent with -DAGENT_MAIN_APP_BUNDLE_ID=" +
            (mainId.empty() ? std::string("<your identifier>") : mainId));
  }
}

// Exactly one agent lies in Contents/Library/LoginItems; agents elsewhere
// are named.
void checkAgentBundle(Report& report, const Context& context) {
  const std::vector<std::string>& agents = context.agents;
  if (agents.size() == 1) {
    report.ok("layout.agent-bundle", "agent at " + std::string(kLoginItems) +
                                         "/" + context.agentName + ".app");
    return;
  }
  const std::vector<std::string> elsewhere = misplacedAgents(context.mainApp);
  report.fail(
      "layout.agent-bundle",
      (agents.empty() ? "no agent in " + std::string(kLoginItems)
                      : "more than one agent in " + std::string(kLoginItems) +
                            ": " + joined(agents)) +
          (elsewhere.empty() ? "" : "; found at " + joined(elsewhere)),
      "embed exactly one agent bundle, as its build made it, in " +
          std::string(kLoginItems) +
          "/ inside the main application (four levels below it)");
}

// The agent has an identifier of its own.
void checkAgentIdentifier(Report& report, const Context& context) {
  const std::string& agentId = context.agent.bundleId;
  if (!agentId.empty() && agentId != context.mainId) {
    report.ok("layout.agent-identifier", "agent identifier " + agentId);
    return;
  }
  report.fail("layout.agent-identifier",
              "agent identifier " +
                  (agentId.empty() ? std::string("missing")
                                   : agentId + ", the main application's"),
              "embed the agent as its build made it, unmodified");
}

// The agent's executable is a program that can be run.
void checkAgentExecutable(Report& report, const Context& context) {
  const std::string name = stringAt(context.agentInfo, "CFBundleExecutable");
  std::error_code error;
  if (!name.empty() && name.find('/') == std::string::npos &&
      fs::is_regular_file(context.agentExecutable, error) &&
      access(context.agentExecutable.c_str(), X_OK) == 0) {
    report.ok("layout.agent-executable",
              "agent executable Contents/MacOS/" + name);
    return;
  }
  report.fail("layout.agent-executable",
              "agent executable Contents/MacOS/" + name +
                  " is missing or cannot be run",
              "copy the whole " + context.agentName +
                  ".app, keeping its file modes (cp -R, ditto)");
}

// Four levels above the agent, as it finds its own bundle (by the real path
// of its running executable, links resolved), lies this application.
void checkDerivedMainApp(Report& report, const Context& context) {
  std::error_code error;
  const std::string real =
      fs::canonical(context.agentExecutable, error).string();
  const std::optional<std::string> ownBundle =
      error ? std::nullopt : bundleOf(real);
  const auto derived = ownBundle
                           ? mainAppURLForAgentBundle(
                                 platform::FileURL::fileURLWithPath(*ownBundle))
                           : std::nullopt;
  const std::string above = derived ? derived->path() : std::string("no .app");
  if (derived && fs::equivalent(derived->path(), context.mainApp, error)) {
    report.ok("layout.derived-main-app",
              "the agent finds this bundle four levels above its own");
  } else if (!real.empty() &&
             (!ownBundle || fs::path(*ownBundle) != context.agent.bundlePath)) {
    report.fail("layout.derived-main-app",
                "the agent runs as " + real +
                    " (links resolved), and four levels above that is " +
                    above +
                    ", not this bundle: it would never open this application",
                "embed a real copy of the agent bundle (cp -R, ditto), not a "
                "symbolic link to a shared one, with its executable a file of "
                "its own");
  } else {
    report.fail("layout.derived-main-app",
                "four levels above the agent is " + above + ", not this bundle",
                "the main application's extension must be exactly .app");
  }
}

}  // namespace

std::string agentExecutableOf(const Context& context) {
  const std::string name = stringAt(context.agentInfo, "CFBundleExecutable");
  return (fs::path(context.agent.bundlePath) / "Contents/MacOS" / name)
      .string();
}

void checkLayout(Report& report, const Context& context) {
  static const std::vector<GroupCheck> kChecks = {
      {"the main application's identifier", checkMainIdentifier},
      {"exactly one agent", checkAgentBundle},
      {"the agent's identifier", checkAgentIdentifier, true},
      {"the agent's executable", checkAgentExecutable, true},
      {"this application, four levels above the agent", checkDerivedMainApp,
       true},
      {"the main application's executable", checkMainExecutable},
  };
  runGroup(report, "Layout", kChecks, context);
}

}  // namespace doctor
