#include <algorithm>
#include <ctime>
#include <filesystem>

#include "tools/doctor/checks.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;

// How an exported application keeps the agent's profile.
constexpr char kExportFix[] =
    "if this is an exported application, the export re-signed the agent "
    "without its profile: export with manual signing, naming the "
    "application's and the agent's profiles under provisioningProfiles "
    "(docs/mac-integration.md, Archive and export), and run the doctor on "
    "the exported .app again";

// Where nothing is signed, only entitlement files named on the command line
// can be checked; whatever was not named is said to be unchecked.
void checkSigningFromFiles(Report& report, const Context& context) {
  if (!context.agentEntitlementsNamed && !context.mainEntitlementsNamed) {
    report.warn("signing.not-checked",
                "not checked: nothing is signed on this system, and signing "
                "and entitlements are checked on macOS only",
                "run the doctor on a Mac, or pass "
                "--agent-entitlements FILE and --main-entitlements FILE to "
                "check entitlement files here");
  } else if (!context.agentEntitlementsNamed ||
             !context.mainEntitlementsNamed) {
    const bool agentMissing = !context.agentEntitlementsNamed;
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

// The agent's entitlements: the sandbox on, and exactly its one group.
void checkAgentEntitlements(Report& report,
                            const std::optional<nlohmann::json>& agent,
                            const std::string& group,
                            const std::string& entitlementsFile) {
  if (!agent) {
    report.fail("signing.agent-entitlements",
                "the agent's entitlements cannot be read",
                "sign the agent with the build's " + entitlementsFile);
    return;
  }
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
    report.fail("signing.agent-group",
                "agent: application groups " + joined(groups) +
                    "; expected exactly " + group,
                "sign the agent with exactly one application group, " + group);
  }
}

// The main application's entitlements hold the agent's group, so that it
// can write the flag file the agent reads.
void checkMainGroup(Report& report, const std::optional<nlohmann::json>& main,
                    const std::string& group) {
  const std::vector<std::string> groups =
      main ? groupsIn(*main) : std::vector<std::string>{};
  if (std::find(groups.begin(), groups.end(), group) != groups.end()) {
    report.ok("signing.main-group",
              "main application: holds application group " + group);
    return;
  }
  report.fail("signing.main-group",
              "main application: application groups " + joined(groups) +
                  "; it does not hold " + group +
                  ", so it cannot write the flag file the agent reads",
              "add " + group +
                  " to com.apple.security.application-groups in the main "
                  "application's entitlements");
}

// Both bundles signed by one team.
void checkTeams(Report& report, const SigningFacts& signing,
                const std::optional<nlohmann::json>& agent,
                const std::optional<nlohmann::json>& main) {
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

// Whether the signatures could be read; where nothing is signed, which
// entitlement files stand for them.
void checkSignaturesRead(Report& report, const Context& context) {
  const SigningFacts& signing = context.signing;
  if (!signing.checked) {
    checkSigningFromFiles(report, context);
  } else if (!signing.problem.empty()) {
    report.fail("signing.readable", signing.problem,
                "sign both bundles (agent first, then the main application) "
                "and run the doctor again");
  }
}

// The agent's entitlements, where there are some to judge.
void checkAgentEntitlementsOf(Report& report, const Context& context) {
  if (context.agentEntitlements || context.agentEntitlementsNamed ||
      context.signing.checked) {
    checkAgentEntitlements(report, context.agentEntitlements,
                           context.agent.appGroupId,
                           context.agentName + ".entitlements");
  }
}

// The main application's group, where there are entitlements to judge.
void checkMainGroupOf(Report& report, const Context& context) {
  if (context.mainEntitlements || context.mainEntitlementsNamed ||
      context.signing.checked) {
    checkMainGroup(report, context.mainEntitlements, context.agent.appGroupId);
  }
}

void checkTeamsOf(Report& report, const Context& context) {
  checkTeams(report, context.signing, context.agentEntitlements,
             context.mainEntitlements);
}

// What a signed build lacks that only a release needs: a warning for a
// Debug build (it lets the debugger attach; Xcode builds it for the active
// architecture only and signs it with the development certificate), a
// fault otherwise.
class ReleaseFaults {
 public:
  ReleaseFaults(Report& report, const SigningFacts& signing)
      : report_(report),
        debugBuild_(isTrue(signing.agentEntitlements,
                           "com.apple.security.get-task-allow")) {}
  void fault(const std::string& id, const std::string& detail,
             const std::string& fix) const {
    if (debugBuild_) {
      report_.warn(id,
                   detail +
                       " (a Debug build: fine here; a fault for a "
                       "release)",
                   fix);
    } else {
      report_.fail(id, detail, fix);
    }
  }

 private:
  Report& report_;
  bool debugBuild_;
};

// Both architectures, as a release ships.
void checkArchitectures(Report& report, const SigningFacts& signing,
                        const ReleaseFaults& faults) {
  bool arm = false;
  bool intel = false;
  for (const std::string& arch : signing.agentArchitectures) {
    arm = arm || arch == "arm64";
    intel = intel || arch == "x86_64";
  }
  if (arm && intel) {
    report.ok("signing.architectures", "agent: arm64 and x86_64");
    return;
  }
  faults.fault("signing.architectures",
               "agent architectures: " + joined(signing.agentArchitectures),
               "build with CMAKE_OSX_ARCHITECTURES=\"arm64;x86_64\" (the "
               "default; Xcode's Release and Archive)");
}

// A provisioning profile where a real identity and a group. identifier need
// one.
void checkProfileNeed(Report& report, const std::string& agentBundle,
                      const SigningFacts& signing, const std::string& group,
                      const ReleaseFaults& faults) {
  const bool realIdentity =
      signing.agentTeam.has_value() && !signing.agentAdHoc;
  std::error_code error;
  const bool profile = fs::exists(
      fs::path(agentBundle) / "Contents/embedded.provisionprofile", error);
  if (!realIdentity) {
    report.warn("signing.profile",
                "agent signed ad hoc: no team authorises its group, so on "
                "macOS 15 and later it cannot use its group container "
                "without a prompt (enough on macOS 14, on this Mac only)",
                "sign with your team to ship: a team-prefixed group needs no "
                "profile, a group. group needs a provisioning profile that "
                "holds it (see the signing cases in docs/mac-integration.md)");
  } else if (profile) {
    report.ok("signing.profile", "agent: provisioning profile embedded");
  } else if (!group.starts_with("group.")) {
    report.ok("signing.profile",
              "agent: no provisioning profile, none needed for the "
              "team-prefixed group " +
                  group);
  } else {
    faults.fault("signing.profile",
                 "agent signed with a real identity and a group. identifier, "
                 "but no provisioning profile is embedded: macOS 15 will ask "
                 "the user before it may read its container",
                 "build with AGENT_PROVISIONING_PROFILE and AGENT_TEAM_ID "
                 "(in Xcode, QUORVANTIS_AGENT_PROVISIONING_PROFILE per "
                 "configuration); " +
                     std::string(kExportFix));
  }
}

// What only a signed build shows: both architectures, and a provisioning
// profile where a real identity and a group. identifier need one.
void checkArchitecturesAndProfileNeed(Report& report,
                                      const std::string& agentBundle,
                                      const SigningFacts& signing,
                                      const std::string& group) {
  if (!signing.checked) {
    return;
  }
  const ReleaseFaults faults(report, signing);
  checkArchitectures(report, signing, faults);
  checkProfileNeed(report, agentBundle, signing, group, faults);
}

// Whether an App ID (or group) `pattern` covers `identifier`, as Apple's
// wildcards do: one ending in "*" covers whatever it is a prefix of.
bool covers(const std::string& pattern, const std::string& identifier) {
  return pattern.ends_with('*')
             ? identifier.starts_with(pattern.substr(0, pattern.size() - 1))
             : pattern == identifier;
}

// One signed bundle that uses the group: the agent reads the flag from its
// container, the main application writes it there.
struct Signer {
  const char* who;  // "agent", "main application"
  std::string id;   // the check's id
  std::string bundlePath;
  std::string bundleId;
  std::string team;  // its signing team; empty when ad hoc or unknown
  const std::optional<nlohmann::json>& entitlements;
};

// Whether `signer`'s signature is authorised for the group, as macOS 15
// judges it: a team-prefixed group by the team that signs it; a group.
// group by the embedded profile, which applies only to a signature that
// claims an application identifier the profile's covers (the profile's may
// end in "*", a wildcard App ID). An export that re-signs a bundle without
// its profile keeps the file and drops the claim.
void checkGroupAuthorisation(Report& report, const Signer& signer,
                             const std::string& group) {
  if (signer.team.empty()) {
    return;  // ad hoc or unsigned: said by signing.profile
  }
  const std::string who = signer.who;
  if (!group.starts_with("group.")) {
    const std::string groupTeam = group.substr(0, group.find('.'));
    if (groupTeam == signer.team) {
      report.ok(signer.id, who + ": its team " + signer.team +
                               " authorises the group " + group);
    } else {
      report.fail(signer.id,
                  "the " + who + " is signed by team " + signer.team +
                      ", but its group " + group + " is the team " + groupTeam +
                      "'s: macOS gives it no container",
                  "sign the " + who + " with an identity of the team " +
                      groupTeam +
                      ", or build it with a group of your own "
                      "team");
    }
    return;
  }
  const std::string path =
      (fs::path(signer.bundlePath) / "Contents/embedded.provisionprofile")
          .string();
  std::error_code error;
  if (!fs::exists(path, error)) {
    return;  // no profile: said by signing.profile
  }
  const std::optional<ProvisioningProfile> profile =
      readProvisioningProfile(path);
  const std::string expected = signer.team + "." + signer.bundleId;
  const std::string claimed =
      stringAt(signer.entitlements, "com.apple.application-identifier");
  const bool claimsItself = !claimed.empty() && covers(claimed, expected);
  const bool profileCovers =
      !profile || covers(profile->applicationIdentifier, expected);
  if (claimsItself && profileCovers) {
    report.ok(signer.id,
              who + ": its signature claims " + claimed +
                  ", so its embedded profile" +
                  (profile ? " (" + profile->applicationIdentifier + ")"
                           : std::string()) +
                  " authorises the group " + group);
    return;
  }
  const std::string what =
      claimsItself
          ? "its embedded profile's application identifier " +
                profile->applicationIdentifier + " does not cover " + expected
          : "the " + who + "'s signature claims " +
                (claimed.empty() ? std::string("no application identifier")
                                 : "the application identifier " + claimed) +
                ", not " + expected;
  report.fail(signer.id,
              what +
                  ": its embedded profile authorises nothing, and macOS 15 "
                  "asks the user before the " +
                  who + " may use the group " + group,
              "sign the " + who +
                  " again with its build's entitlements and profile; " +
                  kExportFix);
}

// What to do about a profile that does not fit.
constexpr char kProfileFix[] =
    "embed a profile made for the agent's App ID, of your team, with its "
    "group, for the certificate the build signs with (a development "
    "profile for Debug, a Developer ID profile for Release and Archive)";

// "expires 2027-01-03", or "no expiry date".
std::string expiryOf(const ProvisioningProfile& profile) {
  if (!profile.expires) {
    return "no expiry date";
  }
  const std::time_t when = static_cast<std::time_t>(*profile.expires);
  std::tm parts{};
  char text[32];
  gmtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return std::string("expires ") + text;
}

// The profile is of the agent's team, covers its App ID and, for a group.
// group, holds the group.
void checkProfileCovers(Report& report, const keepalive::Agent& agent,
                        const std::string& agentTeam,
                        const ProvisioningProfile& profile) {
  const std::string team =
      !agentTeam.empty()
          ? agentTeam
          : (profile.teams.empty() ? std::string() : profile.teams.front());
  if (!agentTeam.empty() &&
      std::find(profile.teams.begin(), profile.teams.end(), agentTeam) ==
          profile.teams.end()) {
    report.fail("signing.profile-team",
                "the profile's team is " + joined(profile.teams) +
                    ", the agent's " + agentTeam,
                kProfileFix);
  }
  const std::string appId = team + "." + agent.bundleId;
  if (!covers(profile.applicationIdentifier, appId)) {
    report.fail("signing.profile-application-identifier",
                "the profile's application identifier " +
                    profile.applicationIdentifier +
                    " does not cover the agent's " + appId,
                kProfileFix);
  }
  if (agent.appGroupId.starts_with("group.") &&
      std::none_of(profile.groups.begin(), profile.groups.end(),
                   [&](const std::string& group) {
                     return covers(group, agent.appGroupId);
                   })) {
    report.fail("signing.profile-group",
                "the profile's groups (" + joined(profile.groups) +
                    ") do not include " + agent.appGroupId,
                kProfileFix);
  }
}

// The profile lists the certificate the agent is signed with, and has not
// expired. A Developer ID profile lists no development certificate: a
// Debug build signed with one and embedding it is refused by macOS,
// silently.
void checkProfileValidity(Report& report, const SigningFacts& signing,
                          const ProvisioningProfile& profile) {
  if (signing.agentCertificate) {
    if (std::find(profile.certificates.begin(), profile.certificates.end(),
                  *signing.agentCertificate) != profile.certificates.end()) {
      report.ok("signing.profile-certificate",
                "the agent's signing certificate is among the profile's");
    } else {
      report.fail("signing.profile-certificate",
                  "the profile's certificates (" +
                      std::to_string(profile.certificates.size()) +
                      ") do not include the one the agent is signed with: "
                      "macOS will not start it",
                  kProfileFix);
    }
  }
  if (!profile.expires || *profile.expires <= std::time(nullptr)) {
    report.fail("signing.profile-expiry",
                "the profile " + (profile.expires
                                      ? "has expired: it " + expiryOf(profile)
                                      : std::string("has no expiry date")),
                kProfileFix);
  }
}

// The provisioning profile embedded in the agent, read as the system will:
// its team, the App ID it covers, its groups, its expiry and, where the
// signature could be read, the certificate the agent is signed with.
void checkProfile(Report& report, const keepalive::Agent& agent,
                  const std::string& agentTeam, const SigningFacts& signing) {
  const std::string path =
      (fs::path(agent.bundlePath) / "Contents/embedded.provisionprofile")
          .string();
  std::error_code error;
  if (!fs::exists(path, error)) {
    return;
  }
  const std::optional<ProvisioningProfile> profile =
      readProvisioningProfile(path);
  if (!profile) {
    report.fail("signing.profile-readable",
                "the agent's embedded.provisionprofile is no provisioning "
                "profile (not a CMS-signed property list)",
                kProfileFix);
    return;
  }
  report.ok("signing.profile-contents",
            "agent profile: team " + joined(profile->teams) +
                ", application identifier " + profile->applicationIdentifier +
                ", groups " + joined(profile->groups) + ", " +
                expiryOf(*profile));
  checkProfileCovers(report, agent, agentTeam, *profile);
  checkProfileValidity(report, signing, *profile);
}

}  // namespace

namespace {

void checkArchitecturesAndProfileNeedOf(Report& report,
                                        const Context& context) {
  checkArchitecturesAndProfileNeed(report, context.agent.bundlePath,
                                   context.signing, context.agent.appGroupId);
}

void checkAgentGroupAuthorisation(Report& report, const Context& context) {
  if (context.signing.checked && !context.signing.agentAdHoc) {
    checkGroupAuthorisation(
        report,
        {"agent", "signing.group-authorised", context.agent.bundlePath,
         context.agent.bundleId, context.agentTeam,
         context.signing.agentEntitlements},
        context.agent.appGroupId);
  }
}

void checkMainGroupAuthorisation(Report& report, const Context& context) {
  if (context.signing.checked && !context.mainApp.empty()) {
    checkGroupAuthorisation(
        report,
        {"main application", "signing.main-group-authorised",
         context.mainApp.string(), context.mainId,
         context.signing.mainTeam.value_or(""),
         context.signing.mainEntitlements},
        context.agent.appGroupId);
  }
}

void checkProfileOf(Report& report, const Context& context) {
  checkProfile(report, context.agent, context.agentTeam, context.signing);
}

// The checks of the signatures themselves, after those of the entitlements.
const std::vector<GroupCheck> kSignatureChecks = {
    {"architectures and the profile's need", checkArchitecturesAndProfileNeedOf,
     true},
    {"the agent's group authorisation", checkAgentGroupAuthorisation, true},
    {"the main application's group authorisation", checkMainGroupAuthorisation,
     true},
    {"the agent's embedded profile", checkProfileOf, true},
};

}  // namespace

void readSigningFacts(const Options& options, Context& context) {
  context.signing =
      readSigning(context.mainApp.string(), context.agent.bundlePath,
                  context.agentExecutable);
  context.agentEntitlements = context.signing.agentEntitlements;
  context.mainEntitlements = context.signing.mainEntitlements;
  context.agentEntitlementsNamed = options.agentEntitlements.has_value();
  context.mainEntitlementsNamed = options.mainEntitlements.has_value();
  if (!context.signing.checked) {
    if (options.agentEntitlements) {
      context.agentEntitlements = readPropertyList(*options.agentEntitlements);
    }
    if (options.mainEntitlements) {
      context.mainEntitlements = readPropertyList(*options.mainEntitlements);
    }
  }
  context.agentTeam = context.signing.agentTeam.value_or("");
  if (context.agentTeam.empty() && options.agentEntitlements) {
    context.agentTeam = stringAt(readPropertyList(*options.agentEntitlements),
                                 "com.apple.developer.team-identifier");
  }
}

std::vector<Check> checkSignature(const keepalive::Agent& agent,
                                  const std::string& team,
                                  const SigningFacts& signing,
                                  const std::optional<SignedApp>& main) {
  Context context;
  context.agents = {agent.bundlePath};
  context.agent = agent;
  context.signing = signing;
  context.agentTeam = team;
  if (main) {
    context.mainApp = main->bundlePath;
    context.mainId = main->bundleId;
  }
  std::vector<Check> checks;
  Report report(checks);
  runGroup(report, "Signing and entitlements", kSignatureChecks, context);
  return checks;
}

void checkSigning(Report& report, const Context& context) {
  static const std::vector<GroupCheck> kEntitlementChecks = {
      {"the signatures read", checkSignaturesRead, true},
      {"the agent's entitlements", checkAgentEntitlementsOf, true},
      {"the main application's group", checkMainGroupOf, true},
      {"one team", checkTeamsOf, true},
  };
  // Judged against the agent's own identifiers: only with one agent.
  if (context.agents.size() != 1) {
    return;
  }
  runGroup(report, "Signing and entitlements", kEntitlementChecks, context);
  runGroup(report, "Signing and entitlements", kSignatureChecks, context);
}

}  // namespace doctor
