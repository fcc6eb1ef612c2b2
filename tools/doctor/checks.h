// The doctor's checks, one group a file, and what they share: the report
// they add to and what was found of the bundles. Internal to the doctor.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/agent_flag.h"
#include "kit/keepalive_types.h"
#include "platform/macos_services.h"
#include "tools/doctor/doctor.h"
#include "tools/doctor/readers.h"

namespace doctor {

// Adds checks under the group named last.
class Report {
 public:
  explicit Report(std::vector<Check>& checks) : checks_(checks) {}
  void group(std::string name) { group_ = std::move(name); }
  // The checks so far, to add those of another report to.
  std::vector<Check>& checks() { return checks_; }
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

// What every group of checks works from.
struct Context {
  std::filesystem::path mainApp;  // absolute, normalised
  std::optional<nlohmann::json> mainInfo;
  std::string mainId;               // the main application's identifier
  std::vector<std::string> agents;  // the agent bundles the kit finds
  // The one agent, when there is one, as the kit reads it: the doctor
  // checks any application against its own agent, whatever it is named.
  keepalive::Agent agent;
  std::string agentName;  // its bundle's name without .app
  // Its whole Info.plist, for the keys the kit does not read.
  std::optional<nlohmann::json> agentInfo;
  std::string agentExecutable;  // as its Info.plist names it
  // The signatures, as readSigning found them (nothing is signed on Linux),
  // with one agent.
  SigningFacts signing;
  // The entitlements of both bundles: from their signatures, or where
  // nothing is signed from the files named on the command line (whether
  // one was named, in the `...Named` fields).
  std::optional<nlohmann::json> agentEntitlements;
  std::optional<nlohmann::json> mainEntitlements;
  bool agentEntitlementsNamed = false;
  bool mainEntitlementsNamed = false;
  // The agent's team: its signature's, or its entitlements file's.
  std::string agentTeam;
  // The agent's group container as the agent finds it, and the flag there
  // as the agent reads it (no container: none).
  std::optional<platform::FileURL> container;
  agent_flag::Reading flag{agent_flag::State::NoContainer, {}};
};

// Fills what the look at what the agent sees now reads: its container and
// its flag, read once for every check of the group.
void readWhatTheAgentSees(Context& context);

// Fills what the signing group reads: the signatures, the entitlements and
// the agent's team.
void readSigningFacts(const Options& options, Context& context);

// One named check of a group: it reads the context and reports its
// verdict under its name; `oneAgent`: it applies only where exactly one
// agent is embedded. A group is a table of them, run in order.
struct GroupCheck {
  const char* name;
  void (*check)(Report& report, const Context& context);
  bool oneAgent = false;
};
void runGroup(Report& report, const char* group,
              const std::vector<GroupCheck>& checks, const Context& context);

// "1 second", "5 seconds": the contract's numbers in the doctor's words.
inline std::string seconds(long long count) {
  return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// The agent's executable as its Info.plist names it, for the context.
std::string agentExecutableOf(const Context& context);

// Layout: the main application, the one agent, their executables, and the
// main application the agent derives from where it lies.
void checkLayout(Report& report, const Context& context);

// Agent Info.plist: the keys the agent's build writes.
void checkAgentInfoPlist(Report& report, const Context& context);

// Signing and entitlements: the entitlements (read from the signatures, or
// from the files given where nothing is signed), the teams, and the
// agent's signature and profile.
void checkSigning(Report& report, const Context& context);

// What the agent sees now: its container, the flag file, the running main
// application and agents.
void checkWhatTheAgentSees(Report& report, const Context& context);

// The main application, as its group authorisation is judged.
struct SignedApp {
  std::string bundlePath;
  std::string bundleId;
};

// The checks of the agent's signature and of the provisioning profile it
// embeds, judged from what readSigning found: its architectures, whether
// it needs a profile, and whether the one embedded fits the agent and the
// certificate it is signed with, for the team `team` (empty when
// unknown); and whether the agent's and the main application's (`main`,
// when given) signatures are authorised for the group. A Debug build
// (get-task-allow) is judged as one: what only a release needs is a
// warning.
std::vector<Check> checkSignature(
    const keepalive::Agent& agent, const std::string& team,
    const SigningFacts& signing,
    const std::optional<SignedApp>& main = std::nullopt);

// The value of `key` when it is a string, or empty; whether it is true.
std::string stringAt(const std::optional<nlohmann::json>& plist,
                     const char* key);
bool isTrue(const std::optional<nlohmann::json>& plist, const char* key);
// The application groups of an entitlements dictionary.
std::vector<std::string> groupsIn(const nlohmann::json& entitlements);
// "a, b", or "none".
std::string joined(const std::vector<std::string>& items);
// The flag's text, quoted and cut after 40 bytes, never inside a UTF-8
// sequence (the text report escapes what a terminal must not see).
std::string displayed(std::string_view text);

}  // namespace doctor
