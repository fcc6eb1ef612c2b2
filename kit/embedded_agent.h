// The agent embedded in a main application: where it lies, the keys its
// build writes into its Info.plist, and reading it into one Agent value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contract/values.h"
#include "kit/keepalive_types.h"

namespace keepalive {

// Keys of the agent's Info.plist that the build writes beside its own
// CFBundleIdentifier: the contract's.
using contract::kAppGroupKey;
using contract::kGracefulQuitKey;
using contract::kMainAppKey;

// Where agents are embedded, relative to the main application's bundle.
inline constexpr char kLoginItemsFolder[] = "Contents/Library/LoginItems";

// Whether the bundle folder `bundle` is an agent: its Info.plist carries the
// keys the agent's build writes. The one rule by which the kit and the
// doctor find the agent, whatever it is named.
bool isAgentBundle(const std::string& bundle);

// The agents embedded in `mainApp`'s Contents/Library/LoginItems, sorted. An
// application embeds exactly one.
std::vector<std::string> embeddedAgentBundles(const std::string& mainApp);

// What the Info.plist of the agent bundle at `bundle` says, judged by
// nothing: what it lacks is empty, and so is executablePath when it names
// no executable (or not a plain file name).
Agent readAgent(const std::string& bundle);

// The one agent embedded in `mainApp`, as its Info.plist describes it; none,
// with what is wrong in `problem` and what to do in `advice`, when there is
// not exactly one, or it lacks an identifier or its executable.
std::optional<Agent> findAgent(const std::string& mainApp, std::string* problem,
                               std::string* advice);

}  // namespace keepalive
