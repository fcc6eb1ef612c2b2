// The doctor (quorvantis-keepalive doctor): checks how a main application
// embeds the agent, and says what the agent sees now, for this user. It
// finds the agent as the keep-alive kit does and takes the identifiers from
// it, so one doctor checks any application. It only reads: it never
// writes the flag, starts or ends a process, or posts a broadcast.
#pragma once

#include <nlohmann/json.hpp>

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

}  // namespace doctor
