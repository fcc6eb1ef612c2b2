// The doctor (quorvantis-keepalive doctor): checks how a main application
// embeds the agent, and says what the agent sees now, for this user. It
// finds the agent as the keep-alive kit does and takes the identifiers from
// it, so one doctor checks any application. It only reads: it never
// writes the flag, starts or ends a process, or posts a broadcast.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doctor {

enum class Status { Ok, Warn, Fail };

struct Check {
  std::string group;  // "Layout", "Agent Info.plist", ...
  std::string id;     // stable, for machines: "layout.agent-bundle"
  Status status;
  std::string detail;  // what was seen
  std::string fix;     // how to fix it; empty when ok
};

struct Options {
  std::string mainAppBundle;
  // Entitlements to check where nothing is signed (Linux): property-list
  // files, such as the build's generated QuorvantisAgent.entitlements.
  std::optional<std::string> agentEntitlements;
  std::optional<std::string> mainEntitlements;
};

// Runs every check, in groups, in a fixed order.
std::vector<Check> runChecks(const Options& options);

bool anyFailed(const std::vector<Check>& checks);

// One line a check, grouped under headings, with a fix line for anything
// not ok, and a summary line.
std::string renderText(const Options& options,
                       const std::vector<Check>& checks);

// The same content as one JSON document.
nlohmann::ordered_json renderJson(const Options& options,
                                  const std::vector<Check>& checks);

const char* statusName(Status status);

// The options of `quorvantis-keepalive --app MAIN.app doctor ARGUMENTS`
// (--agent-entitlements FILE, --main-entitlements FILE); none, with the
// reason in `problem`, when they are malformed or name what cannot be read.
std::optional<Options> parseOptions(const std::string& mainAppBundle,
                                    const std::vector<std::string>& arguments,
                                    std::string* problem);

// Runs the checks and prints them, as text or as one JSON document; gives
// the exit status: 0 when no check failed, 1 when one did.
int run(const Options& options, bool json);

// --- What the platform part of the tool provides (plist_*.cpp,
// signing_*.cpp).

// A property list, XML or binary, as JSON: dictionaries as objects, arrays,
// strings, booleans and numbers as themselves; none when it cannot be read.
std::optional<nlohmann::json> readPropertyList(const std::string& path);

struct SigningFacts {
  bool checked = false;  // false where nothing is signed (Linux)
  std::optional<nlohmann::json> agentEntitlements;
  std::optional<nlohmann::json> mainEntitlements;
  std::optional<std::string> agentTeam;  // none when ad hoc or unsigned
  std::optional<std::string> mainTeam;
  bool agentAdHoc = false;
  // The certificate the agent is signed with (DER, in base64); none when
  // ad hoc or unknown.
  std::optional<std::string> agentCertificate;
  std::vector<std::string> agentArchitectures;
  std::string problem;  // why something could not be read
};

// What the doctor reads of a provisioning profile: a CMS-signed property
// list, as Apple makes them.
struct ProvisioningProfile {
  std::vector<std::string> teams;         // TeamIdentifier
  std::string applicationIdentifier;      // com.apple.application-identifier
  std::vector<std::string> groups;        // its application groups
  std::optional<std::int64_t> expires;    // ExpirationDate, seconds since 1970
  std::vector<std::string> certificates;  // DeveloperCertificates, base64 DER
};

// The profile at `path`, decoded (OpenSSL's CMS on Linux, the Security
// framework's tool on macOS); none when it is no such file.
std::optional<ProvisioningProfile> readProvisioningProfile(
    const std::string& path);

// The embedded agent as the checks of its signature see it.
struct SignedAgent {
  std::string bundle;    // its .app folder
  std::string bundleId;  // its CFBundleIdentifier
  std::string group;     // its application group
  std::string team;      // the team it is signed for; empty when unknown
};

// The checks of the agent's signature and of the provisioning profile it
// embeds, judged from what readSigning found: its architectures, whether
// it needs a profile, and whether the one embedded fits the agent and the
// certificate it is signed with. A Debug build (get-task-allow) is judged
// as one: what only a release needs is a warning.
std::vector<Check> checkSignature(const SignedAgent& agent,
                                  const SigningFacts& signing);

// Reads the code signatures of both bundles, where the platform signs code.
SigningFacts readSigning(const std::string& mainAppBundle,
                         const std::string& agentBundle,
                         const std::string& agentExecutable);

}  // namespace doctor
