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
void checkMainExecutable(Report& report, const fs::path& mainApp,
                         const std::string& name) {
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

}  // namespace

void checkLayout(Report& report, Context& context) {
  report.group("Layout");
  const fs::path& mainApp = context.mainApp;
  const std::optional<nlohmann::json>& mainInfo = context.mainInfo;
  const std::string& mainId = context.mainId;
  const std::vector<std::string>& agents = context.agents;
  const keepalive::Agent& embedded = context.agent;
  std::error_code error;
  if (!mainInfo) {
    report.fail("layout.main-info-plist",
                "no readable Contents/Info.plist in " + mainApp.string(),
                "give the main application's .app bundle");
  } else if (agents.size() != 1) {
    report.ok("layout.main-identifier",
              "main application " + mainId + " at " + mainApp.string());
  } else if (mainId == embedded.mainAppBundleId) {
    report.ok("layout.main-identifier",
              "main application " + mainId + " at " + mainApp.string());
  } else {
    report.fail(
        "layout.main-identifier",
        "main application identifier " + (mainId.empty() ? "missing" : mainId) +
            "; the agent was built for " + embedded.mainAppBundleId,
        "build the agent with -DAGENT_MAIN_APP_BUNDLE_ID=" +
            (mainId.empty() ? std::string("<your identifier>") : mainId));
  }

  std::string agentExecutable;
  if (agents.size() != 1) {
    const std::vector<std::string> elsewhere = misplacedAgents(mainApp);
    report.fail(
        "layout.agent-bundle",
        (agents.empty() ? "no agent in " + std::string(kLoginItems)
                        : "more than one agent in " + std::string(kLoginItems) +
                              ": " + joined(agents)) +
            (elsewhere.empty() ? "" : "; found at " + joined(elsewhere)),
        "embed exactly one agent bundle, as its build made it, in " +
            std::string(kLoginItems) +
            "/ inside the main application (four levels below it)");
  } else {
    const fs::path agent = embedded.bundlePath;
    report.ok("layout.agent-bundle", "agent at " + std::string(kLoginItems) +
                                         "/" + context.agentName + ".app");
    const std::string& agentId = embedded.bundleId;
    if (!agentId.empty() && agentId != mainId) {
      report.ok("layout.agent-identifier", "agent identifier " + agentId);
    } else {
      report.fail("layout.agent-identifier",
                  "agent identifier " +
                      (agentId.empty() ? std::string("missing")
                                       : agentId + ", the main application's"),
                  "embed the agent as its build made it, unmodified");
    }
    const std::string name = stringAt(context.agentInfo, "CFBundleExecutable");
    agentExecutable = (agent / "Contents/MacOS" / name).string();
    if (!name.empty() && name.find('/') == std::string::npos &&
        fs::is_regular_file(agentExecutable, error) &&
        access(agentExecutable.c_str(), X_OK) == 0) {
      report.ok("layout.agent-executable",
                "agent executable Contents/MacOS/" + name);
    } else {
      report.fail("layout.agent-executable",
                  "agent executable Contents/MacOS/" + name +
                      " is missing or cannot be run",
                  "copy the whole " + context.agentName +
                      ".app, keeping its file modes (cp -R, ditto)");
    }
    // The agent finds its own bundle by the real path of its running
    // executable, as the system gives it: links resolved.
    const std::string real = fs::canonical(agentExecutable, error).string();
    const std::optional<std::string> ownBundle =
        error ? std::nullopt : bundleOf(real);
    const auto derived =
        ownBundle ? mainAppURLForAgentBundle(
                        platform::FileURL::fileURLWithPath(*ownBundle))
                  : std::nullopt;
    if (derived && fs::equivalent(derived->path(), mainApp, error)) {
      report.ok("layout.derived-main-app",
                "the agent finds this bundle four levels above its own");
    } else if (!real.empty() && (!ownBundle || fs::path(*ownBundle) != agent)) {
      report.fail("layout.derived-main-app",
                  "the agent runs as " + real +
                      " (links resolved), and four levels above that is " +
                      (derived ? derived->path() : std::string("no .app")) +
                      ", not this bundle: it would never open this "
                      "application",
                  "embed a real copy of the agent bundle (cp -R, ditto), "
                  "not a symbolic link to a shared one, with its executable "
                  "a file of its own");
    } else {
      report.fail("layout.derived-main-app",
                  "four levels above the agent is " +
                      (derived ? derived->path() : std::string("no .app")) +
                      ", not this bundle",
                  "the main application's extension must be exactly .app");
    }
  }

  if (mainInfo) {
    checkMainExecutable(report, mainApp,
                        stringAt(mainInfo, "CFBundleExecutable"));
  }

  context.agentExecutable = agentExecutable;
}

}  // namespace doctor
