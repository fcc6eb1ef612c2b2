#include "kit/embedded_agent.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "base/system_calls.h"
#include "contract/broadcasts.h"
#include "kit/keepalive_platform.h"

namespace keepalive {
namespace {

namespace fs = std::filesystem;

using InfoStrings = std::map<std::string, std::string>;

std::string valueOf(const InfoStrings& strings, const std::string& key) {
  const auto found = strings.find(key);
  return found == strings.end() ? std::string() : found->second;
}

// Whether an Info.plist's strings are an agent's: it carries the keys the
// agent's build writes.
bool carriesAgentKeys(const std::optional<InfoStrings>& strings) {
  return strings && strings->count(kAppGroupKey) != 0;
}

// The agents in `mainApp`'s Contents/Library/LoginItems, sorted by path,
// with their Info.plist's strings: each Info.plist is read once.
std::vector<std::pair<std::string, InfoStrings>> agentsIn(
    const std::string& mainApp) {
  std::vector<std::pair<std::string, InfoStrings>> found;
  std::error_code error;
  for (fs::directory_iterator it(mainApp + "/" + kLoginItemsFolder, error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".app") {
      continue;
    }
    auto strings =
        system::readInfoStrings(it->path().string() + "/Contents/Info.plist");
    if (carriesAgentKeys(strings)) {
      found.emplace_back(it->path().string(), std::move(*strings));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

Agent agentFrom(const std::string& bundle, const InfoStrings& strings) {
  Agent agent;
  agent.bundlePath = bundle;
  agent.bundleId = valueOf(strings, "CFBundleIdentifier");
  agent.mainAppBundleId = valueOf(strings, kMainAppKey);
  agent.appGroupId = valueOf(strings, kAppGroupKey);
  agent.gracefulQuitName = valueOf(strings, kGracefulQuitKey);
  agent.sessionEndsName = broadcasts::sessionEndsName(agent.mainAppBundleId);
  const std::string executable = valueOf(strings, "CFBundleExecutable");
  if (!executable.empty() && executable != "." && executable != ".." &&
      executable.find('/') == std::string::npos) {
    agent.executablePath = bundle + "/Contents/MacOS/" + executable;
  }
  return agent;
}

}  // namespace

Agent readAgent(const std::string& bundle) {
  return agentFrom(bundle,
                   system::readInfoStrings(bundle + "/Contents/Info.plist")
                       .value_or(InfoStrings()));
}

std::optional<Agent> findAgent(const std::string& mainApp, std::string* problem,
                               std::string* advice) {
  const std::string folder = mainApp + "/" + kLoginItemsFolder;
  const std::vector<std::pair<std::string, InfoStrings>> found =
      agentsIn(mainApp);
  if (found.size() != 1) {
    *problem = found.empty() ? "no agent is embedded in " + folder
                             : "more than one agent is embedded in " + folder;
    *advice =
        "embed exactly one agent bundle, built for this application, "
        "in Contents/Library/LoginItems";
    return std::nullopt;
  }
  const auto& [bundle, strings] = found.front();
  Agent agent = agentFrom(bundle, strings);
  if (agent.bundleId.empty() || agent.mainAppBundleId.empty() ||
      agent.appGroupId.empty() || agent.gracefulQuitName.empty() ||
      agent.executablePath.empty()) {
    *problem = "the agent's Info.plist (" + bundle +
               ") lacks an identifier, its group, its quit name or its "
               "executable";
    *advice = "embed the agent bundle as its build made it";
    return std::nullopt;
  }
  if (access(agent.executablePath.c_str(), X_OK) != 0) {
    *problem = base::describeError(
        "the agent's executable " + agent.executablePath, errno);
    *advice = "embed the agent bundle as its build made it";
    return std::nullopt;
  }
  return agent;
}

bool isAgentBundle(const std::string& bundle) {
  return carriesAgentKeys(
      system::readInfoStrings(bundle + "/Contents/Info.plist"));
}

std::vector<std::string> embeddedAgentBundles(const std::string& mainApp) {
  std::vector<std::string> bundles;
  for (auto& [bundle, strings] : agentsIn(mainApp)) {
    bundles.push_back(std::move(bundle));
  }
  return bundles;
}

}  // namespace keepalive
