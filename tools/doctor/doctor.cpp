#include "tools/doctor/doctor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "agent/agent_flag.h"
#include "agent/broadcasts.h"
#include "agent/main_app_url.h"
#include "kit/keepalive.h"
#include "kit/readable.h"
#include "platform/macos_services.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoginItems = keepalive::kLoginItemsFolder;

// The embedded agent, found as the keep-alive kit finds it, and the
// identifiers its build wrote into its Info.plist: the doctor checks any
// application against its own agent, whatever it is named.
struct Embedded {
  fs::path bundle;
  std::string name;  // the bundle's name without .app
  std::optional<nlohmann::json> info;
  std::string agentId, group, mainId, quit;
};

class Report {
 public:
  explicit Report(std::vector<Check>& checks) : checks_(checks) {}
  void group(std::string name) { group_ = std::move(name); }
  void ok(std::string id, std::string detail) {
    checks_.push_back(
        {group_, std::move(id), Status::Ok, std::move(detail), {}});
  }
  void warn(std::string id, std::string detail, std::string fix) {
    checks_.push_back({group_, std::move(id), Status::Warn, std::move(detail),
                       std::move(fix)});
  }
  void fail(std::string id, std::string detail, std::string fix) {
    checks_.push_back({group_, std::move(id), Status::Fail, std::move(detail),
                       std::move(fix)});
  }

 private:
  std::vector<Check>& checks_;
  std::string group_;
};

std::string stringAt(const std::optional<nlohmann::json>& plist,
                     const char* key) {
  if (!plist || !plist->is_object() || !plist->contains(key) ||
      !(*plist)[key].is_string()) {
    return {};
  }
  return (*plist)[key].get<std::string>();
}

bool isTrue(const std::optional<nlohmann::json>& plist, const char* key) {
  return plist && plist->is_object() && plist->contains(key) &&
         (*plist)[key].is_boolean() && (*plist)[key].get<bool>();
}

std::vector<std::string> groupsIn(const nlohmann::json& entitlements) {
  std::vector<std::string> groups;
  const char* key = "com.apple.security.application-groups";
  if (entitlements.is_object() && entitlements.contains(key) &&
      entitlements[key].is_array()) {
    for (const auto& group : entitlements[key]) {
      groups.push_back(group.is_string() ? group.get<std::string>() : "?");
    }
  }
  return groups;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text.empty() ? "none" : text;
}

// The flag's text, quoted and cut after 40 bytes, never inside a UTF-8
// sequence (the text report escapes what a terminal must not see).
std::string displayed(std::string_view text) {
  std::size_t shown = std::min<std::size_t>(text.size(), 40);
  while (shown < text.size() && shown > 0 &&
         (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) {
    --shown;
  }
  return "\"" + std::string(text.substr(0, shown)) +
         (shown < text.size() ? "\"..." : "\"");
}

std::string pids(const std::vector<platform::RunningApplication>& apps) {
  std::string text;
  for (const auto& app : apps) {
    text +=
        (text.empty() ? "" : ", ") + std::to_string(app.processIdentifier());
  }
  return text;
}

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

// Where nothing is signed, only entitlement files named on the command line
// can be checked; whatever was not named is said to be unchecked.
void checkSigningFromFiles(Report& report, const Options& options) {
  if (!options.agentEntitlements && !options.mainEntitlements) {
    report.warn("signing.not-checked",
                "not checked: nothing is signed on this system, and signing "
                "and entitlements are checked on macOS only",
                "run the doctor on a Mac, or pass "
                "--agent-entitlements FILE and --main-entitlements FILE to "
                "check entitlement files here");
  } else if (!options.agentEntitlements || !options.mainEntitlements) {
    const bool agentMissing = !options.agentEntitlements;
    report.warn(
        "signing.not-checked",
        std::string("not checked: the ") +
            (agentMissing ? "agent's" : "main application's") +
            " entitlements (no file given)",
        std::string("pass ") +
            (agentMissing ? "--agent-entitlements" : "--main-entitlements") +
            " FILE as well");
  }
}

void checkEntitlements(Report& report, const Options& options,
                       const SigningFacts& signing, const Embedded& embedded) {
  std::optional<nlohmann::json> agent = signing.agentEntitlements;
  std::optional<nlohmann::json> main = signing.mainEntitlements;
  if (!signing.checked) {
    if (options.agentEntitlements) {
      agent = readPropertyList(*options.agentEntitlements);
    }
    if (options.mainEntitlements) {
      main = readPropertyList(*options.mainEntitlements);
    }
    checkSigningFromFiles(report, options);
  } else if (!signing.problem.empty()) {
    report.fail("signing.readable", signing.problem,
                "sign both bundles (agent first, then the main application) "
                "and run the doctor again");
  }
  const std::string& group = embedded.group;
  const std::string entitlementsFile = embedded.name + ".entitlements";
  if (agent || options.agentEntitlements || signing.checked) {
    if (!agent) {
      report.fail("signing.agent-entitlements",
                  "the agent's entitlements cannot be read",
                  "sign the agent with the build's " + entitlementsFile);
    } else {
      if (isTrue(agent, "com.apple.security.app-sandbox")) {
        report.ok("signing.agent-sandbox", "agent: App Sandbox on");
      } else {
        report.fail("signing.agent-sandbox", "agent: App Sandbox is off",
                    "sign the agent with com.apple.security.app-sandbox "
                    "true (the build's " +
                        entitlementsFile + ")");
      }
      const std::vector<std::string> groups = groupsIn(*agent);
      if (groups.size() == 1 && groups.front() == group) {
        report.ok("signing.agent-group", "agent: application group " + group);
      } else {
        report.fail(
            "signing.agent-group",
            "agent: application groups " + joined(groups) +
                "; expected exactly " + group,
            "sign the agent with exactly one application group, " + group);
      }
    }
  }
  if (main || options.mainEntitlements || signing.checked) {
    const std::vector<std::string> groups =
        main ? groupsIn(*main) : std::vector<std::string>{};
    bool holds = false;
    for (const std::string& g : groups) {
      holds = holds || g == group;
    }
    if (holds) {
      report.ok("signing.main-group",
                "main application: holds application group " + group);
    } else {
      report.fail("signing.main-group",
                  "main application: application groups " + joined(groups) +
                      "; it does not hold " + group +
                      ", so it cannot write the flag file the agent reads",
                  "add " + group +
                      " to com.apple.security.application-groups in the main "
                      "application's entitlements");
    }
  }
  const auto teamOf = [](const std::optional<nlohmann::json>& entitlements,
                         const std::optional<std::string>& signed_) {
    if (signed_) {
      return *signed_;
    }
    return stringAt(entitlements, "com.apple.developer.team-identifier");
  };
  const std::string agentTeam = teamOf(agent, signing.agentTeam);
  const std::string mainTeam = teamOf(main, signing.mainTeam);
  if (!agentTeam.empty() && !mainTeam.empty()) {
    if (agentTeam == mainTeam) {
      report.ok("signing.team", "both signed by team " + agentTeam);
    } else {
      report.fail("signing.team",
                  "agent signed by team " + agentTeam +
                      ", main application by team " + mainTeam,
                  "sign both bundles with identities of one team");
    }
  } else if (signing.checked) {
    report.warn("signing.team",
                "no team identifier on " +
                    std::string(agentTeam.empty() ? "the agent"
                                                  : "the main application") +
                    " (ad hoc or unsigned)",
                "sign both with your Developer ID Application identity to "
                "ship");
  }
}

void checkMacOnly(Report& report, const std::string& agentBundle,
                  const SigningFacts& signing, const std::string& group) {
  if (!signing.checked) {
    return;
  }
  // A Debug build lets the debugger attach; Xcode builds it for the active
  // architecture only and signs it with the development certificate: what
  // such a build lacks is a fault for a release only.
  const bool debugBuild =
      isTrue(signing.agentEntitlements, "com.apple.security.get-task-allow");
  const auto releaseFault = [&](const std::string& id,
                                const std::string& detail,
                                const std::string& fix) {
    if (debugBuild) {
      report.warn(id,
                  detail +
                      " (a Debug build: fine here; a fault for a "
                      "release)",
                  fix);
    } else {
      report.fail(id, detail, fix);
    }
  };
  bool arm = false;
  bool intel = false;
  for (const std::string& arch : signing.agentArchitectures) {
    arm = arm || arch == "arm64";
    intel = intel || arch == "x86_64";
  }
  if (arm && intel) {
    report.ok("signing.architectures", "agent: arm64 and x86_64");
  } else {
    releaseFault("signing.architectures",
                 "agent architectures: " + joined(signing.agentArchitectures),
                 "build with CMAKE_OSX_ARCHITECTURES=\"arm64;x86_64\" (the "
                 "default; Xcode's Release and Archive)");
  }
  const bool realIdentity =
      signing.agentTeam.has_value() && !signing.agentAdHoc;
  std::error_code error;
  const bool profile = fs::exists(
      fs::path(agentBundle) / "Contents/embedded.provisionprofile", error);
  if (!realIdentity) {
    report.warn("signing.profile",
                "agent signed ad hoc: fine for this Mac only",
                "sign with your Developer ID and a provisioning profile to "
                "ship (see the README)");
  } else if (profile) {
    report.ok("signing.profile", "agent: provisioning profile embedded");
  } else if (!group.starts_with("group.")) {
    report.ok("signing.profile",
              "agent: no provisioning profile, none needed for the "
              "team-prefixed group " +
                  group);
  } else {
    releaseFault("signing.profile",
                 "agent signed with a real identity and a group. identifier, "
                 "but no provisioning profile is embedded: macOS 15 will ask "
                 "the user before it may read its container",
                 "build with AGENT_PROVISIONING_PROFILE and AGENT_TEAM_ID "
                 "(in Xcode, QUORVANTIS_AGENT_PROVISIONING_PROFILE per "
                 "configuration)");
  }
}

// Whether an App ID (or group) `pattern` covers `identifier`, as Apple's
// wildcards do: one ending in "*" covers whatever it is a prefix of.
bool covers(const std::string& pattern, const std::string& identifier) {
  return pattern.ends_with('*')
             ? identifier.starts_with(pattern.substr(0, pattern.size() - 1))
             : pattern == identifier;
}

// The provisioning profile embedded in the agent, read as the system will:
// its team, the App ID it covers, its groups, its expiry and, where the
// signature could be read, the certificate the agent is signed with.
void checkProfile(Report& report, const SignedAgent& agent,
                  const SigningFacts& signing) {
  const std::string path =
      (fs::path(agent.bundle) / "Contents/embedded.provisionprofile").string();
  std::error_code error;
  if (!fs::exists(path, error)) {
    return;
  }
  const std::optional<ProvisioningProfile> profile =
      readProvisioningProfile(path);
  const std::string fix =
      "embed a profile made for the agent's App ID, of your team, with its "
      "group, for the certificate the build signs with (a development "
      "profile for Debug, a Developer ID profile for Release and Archive)";
  if (!profile) {
    report.fail("signing.profile-readable",
                "the agent's embedded.provisionprofile is no provisioning "
                "profile (not a CMS-signed property list)",
                fix);
    return;
  }
  std::string expiry = "no expiry date";
  if (profile->expires) {
    const std::time_t when = static_cast<std::time_t>(*profile->expires);
    std::tm parts{};
    char text[32];
    gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    expiry = std::string("expires ") + text;
  }
  report.ok("signing.profile-contents",
            "agent profile: team " + joined(profile->teams) +
                ", application identifier " + profile->applicationIdentifier +
                ", groups " + joined(profile->groups) + ", " + expiry);
  const std::string team =
      !agent.team.empty()
          ? agent.team
          : (profile->teams.empty() ? std::string() : profile->teams.front());
  if (!agent.team.empty() &&
      std::find(profile->teams.begin(), profile->teams.end(), agent.team) ==
          profile->teams.end()) {
    report.fail("signing.profile-team",
                "the profile's team is " + joined(profile->teams) +
                    ", the agent's " + agent.team,
                fix);
  }
  const std::string appId = team + "." + agent.bundleId;
  if (!covers(profile->applicationIdentifier, appId)) {
    report.fail("signing.profile-application-identifier",
                "the profile's application identifier " +
                    profile->applicationIdentifier +
                    " does not cover the agent's " + appId,
                fix);
  }
  if (agent.group.starts_with("group.") &&
      std::none_of(profile->groups.begin(), profile->groups.end(),
                   [&](const std::string& group) {
                     return covers(group, agent.group);
                   })) {
    report.fail("signing.profile-group",
                "the profile's groups (" + joined(profile->groups) +
                    ") do not include " + agent.group,
                fix);
  }
  // A Developer ID profile lists no development certificate: a Debug build
  // signed with one and embedding it is refused by macOS, silently.
  if (signing.agentCertificate) {
    if (std::find(profile->certificates.begin(), profile->certificates.end(),
                  *signing.agentCertificate) != profile->certificates.end()) {
      report.ok("signing.profile-certificate",
                "the agent's signing certificate is among the profile's");
    } else {
      report.fail("signing.profile-certificate",
                  "the profile's certificates (" +
                      std::to_string(profile->certificates.size()) +
                      ") do not include the one the agent is signed with: "
                      "macOS will not start it",
                  fix);
    }
  }
  if (!profile->expires || *profile->expires <= std::time(nullptr)) {
    report.fail(
        "signing.profile-expiry",
        "the profile " + (profile->expires ? "has expired: it " + expiry
                                           : std::string("has no expiry date")),
        fix);
  }
}

void checkNow(Report& report, const Embedded& embedded) {
  report.group("What the agent sees now");
  const std::optional<platform::FileURL> container =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier(embedded.group);
  std::optional<platform::FileURL> flagFile;
  if (container) {
    flagFile = platform::FileURL::fileURLWithPath(
        agent_flag::pathInContainer(container->path()));
    report.ok("now.container",
              "container of " + embedded.group + ": " + container->path());
  } else {
    report.fail("now.container", "no container for " + embedded.group,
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
        if (it->path().filename() != embedded.group &&
            fs::exists(other, error)) {
          fix = "a flag file lies in the container of " +
                it->path().filename().string() +
                " instead: write it in the container of " + embedded.group +
                " (both bundles must hold that group)";
        }
      }
    }
    report.warn("now.flag", detail, fix);
  }
  const auto mainApps =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          embedded.mainId);
  if (!mainApps.empty()) {
    report.ok("now.main-app",
              "main application running: pid " + pids(mainApps));
  } else {
    report.warn(
        "now.main-app", "main application not running",
        reading.state == agent_flag::State::On
            ? "a running agent opens it within five seconds, unless it has "
              "relaunched it three times in a row: then it waits until it "
              "has seen it running 120 seconds after the latest relaunch "
              "(start it yourself, or restart the agent)"
            : "nothing will open it while the flag reads off");
  }
  const auto agents =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          embedded.agentId);
  if (!agents.empty()) {
    report.ok("now.agent", "agent running: pid " + pids(agents));
  } else {
    report.warn("now.agent", "no agent running",
                "start it from the main application (on macOS, register it "
                "with SMAppService.loginItem)");
  }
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

std::vector<Check> checkSignature(const SignedAgent& agent,
                                  const SigningFacts& signing) {
  std::vector<Check> checks;
  Report report(checks);
  report.group("Signing and entitlements");
  checkMacOnly(report, agent.bundle, signing, agent.group);
  checkProfile(report, agent, signing);
  return checks;
}

std::vector<Check> runChecks(const Options& options) {
  std::vector<Check> checks;
  Report report(checks);
  // The file-system calls here take an error code: a loop of links, a name
  // too long or a folder that cannot be entered is a finding, not a crash.
  std::error_code error;
  fs::path mainApp = fs::absolute(options.mainAppBundle, error);
  if (error) {
    mainApp = options.mainAppBundle;
  }
  mainApp = mainApp.lexically_normal();

  report.group("Layout");
  const auto mainInfo =
      readPropertyList((mainApp / "Contents/Info.plist").string());
  const std::string mainId = stringAt(mainInfo, "CFBundleIdentifier");
  Embedded embedded;
  const std::vector<std::string> agents =
      keepalive::embeddedAgentBundles(mainApp.string());
  if (agents.size() == 1) {
    embedded.bundle = agents.front();
    embedded.name = embedded.bundle.stem().string();
    embedded.info =
        readPropertyList((embedded.bundle / "Contents/Info.plist").string());
    embedded.agentId = stringAt(embedded.info, "CFBundleIdentifier");
    embedded.group = stringAt(embedded.info, keepalive::kAppGroupKey);
    embedded.mainId = stringAt(embedded.info, keepalive::kMainAppKey);
    embedded.quit = stringAt(embedded.info, keepalive::kGracefulQuitKey);
  }
  if (!mainInfo) {
    report.fail("layout.main-info-plist",
                "no readable Contents/Info.plist in " + mainApp.string(),
                "give the main application's .app bundle");
  } else if (agents.size() != 1) {
    report.ok("layout.main-identifier",
              "main application " + mainId + " at " + mainApp.string());
  } else if (mainId == embedded.mainId) {
    report.ok("layout.main-identifier",
              "main application " + mainId + " at " + mainApp.string());
  } else {
    report.fail(
        "layout.main-identifier",
        "main application identifier " + (mainId.empty() ? "missing" : mainId) +
            "; the agent was built for " + embedded.mainId,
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
    const fs::path& agent = embedded.bundle;
    report.ok("layout.agent-bundle", "agent at " + std::string(kLoginItems) +
                                         "/" + embedded.name + ".app");
    const std::string& agentId = embedded.agentId;
    if (!agentId.empty() && agentId != mainId) {
      report.ok("layout.agent-identifier", "agent identifier " + agentId);
    } else {
      report.fail("layout.agent-identifier",
                  "agent identifier " +
                      (agentId.empty() ? std::string("missing")
                                       : agentId + ", the main application's"),
                  "embed the agent as its build made it, unmodified");
    }
    const std::string name = stringAt(embedded.info, "CFBundleExecutable");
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
                  "copy the whole " + embedded.name +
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

  if (embedded.info) {
    const std::optional<nlohmann::json>& agentInfo = embedded.info;
    report.group("Agent Info.plist");
    if (isTrue(agentInfo, "LSBackgroundOnly")) {
      report.ok("agent-plist.background-only", "background-only");
    } else {
      report.fail("agent-plist.background-only",
                  "LSBackgroundOnly is not true: the agent would show in the "
                  "Dock",
                  "embed the agent as the build made it");
    }
    const std::string minimum = stringAt(agentInfo, "LSMinimumSystemVersion");
    if (!minimum.empty()) {
      report.ok("agent-plist.minimum-system-version",
                "minimum system version " + minimum);
    } else {
      report.warn("agent-plist.minimum-system-version",
                  "no minimum system version",
                  "embed the agent as the build made it");
    }
    // The identifiers the keep-alive kit reads from the agent: the one
    // source the main application's half and the agent share.
    const std::string& group = embedded.group;
    const std::string& main = embedded.mainId;
    const std::string& quit = embedded.quit;
    if (group.starts_with("group.") && !main.empty() &&
        quit == broadcasts::gracefulQuitName(main)) {
      report.ok("agent-plist.identifiers",
                "identifiers for the keep-alive kit: group " + group +
                    ", main application " + main);
    } else {
      report.fail("agent-plist.identifiers",
                  "the identifiers the keep-alive kit reads (group '" + group +
                      "', main application '" + main + "', quit '" + quit +
                      "') are not those an agent's build writes",
                  "embed the agent as its build made it, unmodified");
    }
    if (isTrue(agentInfo, "LSAppNapIsDisabled")) {
      report.ok("agent-plist.app-nap", "App Nap disabled");
    } else {
      report.warn("agent-plist.app-nap",
                  "LSAppNapIsDisabled is not true: App Nap may stretch the "
                  "five-second checks",
                  "embed the agent as the build made it");
    }
    if (isTrue(agentInfo, "NSSupportsSuddenTermination")) {
      report.ok("agent-plist.sudden-termination",
                "ended at once at a log out (sudden termination)");
    } else {
      report.fail("agent-plist.sudden-termination",
                  "NSSupportsSuddenTermination is not true: at a log out, "
                  "restart or shut down macOS sends the agent a quit event "
                  "that it never answers, and may hold up the log out for it",
                  "embed the agent as the build made it");
    }
  }

  // What follows is judged against the agent's own identifiers.
  if (agents.size() != 1) {
    return checks;
  }
  report.group("Signing and entitlements");
  const SigningFacts signing =
      readSigning(mainApp.string(), embedded.bundle.string(), agentExecutable);
  checkEntitlements(report, options, signing, embedded);
  std::string agentTeam = signing.agentTeam.value_or("");
  if (agentTeam.empty() && options.agentEntitlements) {
    agentTeam = stringAt(readPropertyList(*options.agentEntitlements),
                         "com.apple.developer.team-identifier");
  }
  const std::vector<Check> signature = checkSignature(
      {embedded.bundle.string(), embedded.agentId, embedded.group, agentTeam},
      signing);
  checks.insert(checks.end(), signature.begin(), signature.end());

  checkNow(report, embedded);
  return checks;
}

bool anyFailed(const std::vector<Check>& checks) {
  for (const Check& check : checks) {
    if (check.status == Status::Fail) {
      return true;
    }
  }
  return false;
}

const char* statusName(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Warn:
      return "warn";
    case Status::Fail:
      return "FAIL";
  }
  return "?";
}

std::string renderText(const Options& options,
                       const std::vector<Check>& checks) {
  // Every value from outside (paths, identifiers, the flag's text) shows
  // as it is, but for what a terminal would act on or take for a line.
  std::string text = "quorvantis-keepalive doctor: " +
                     keepalive::readable(options.mainAppBundle) + "\n";
  std::string group;
  int failed = 0;
  int warned = 0;
  for (const Check& check : checks) {
    if (check.group != group) {
      group = check.group;
      text += keepalive::readable(group) + "\n";
    }
    std::string status = statusName(check.status);
    status.resize(6, ' ');
    text += "  " + status + keepalive::readable(check.detail) + "\n";
    if (!check.fix.empty()) {
      text += "        fix: " + keepalive::readable(check.fix) + "\n";
    }
    failed += check.status == Status::Fail;
    warned += check.status == Status::Warn;
  }
  text += std::to_string(failed) + " failed, " + std::to_string(warned) +
          " warnings\n";
  return text;
}

nlohmann::ordered_json renderJson(const Options& options,
                                  const std::vector<Check>& checks) {
  nlohmann::ordered_json document;
  document["bundle"] = options.mainAppBundle;
  document["failed"] = anyFailed(checks);
  document["checks"] = nlohmann::ordered_json::array();
  for (const Check& check : checks) {
    document["checks"].push_back({{"id", check.id},
                                  {"group", check.group},
                                  {"status", statusName(check.status)},
                                  {"detail", check.detail},
                                  {"fix", check.fix}});
  }
  return document;
}

}  // namespace doctor
