// The main application's half of the keep-alive: it switches the agent's
// duty on and off, registers the embedded agent as a login item, ends every
// agent with the graceful quit, and says how all of it stands.
//
// This is the portable core: the order of the steps, the flag file, and the
// flag decision shared with the agent. What the system provides (the login
// item, the group container, the broadcast, running processes, property
// lists) comes from keepalive_platform.h, one implementation per platform.
//
// Every identifier comes from one source: the keys the build writes into the
// embedded agent's Info.plist. A main application and its agent therefore
// cannot disagree on the group, the quit name or the agent's identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_flag.h"

namespace keepalive {

// Keys of the agent's Info.plist that the build writes beside its own
// CFBundleIdentifier.
inline constexpr char kMainAppKey[] = "QuorvantisMainAppBundleIdentifier";
inline constexpr char kAppGroupKey[] = "QuorvantisAppGroupIdentifier";
inline constexpr char kGracefulQuitKey[] = "QuorvantisGracefulQuitName";

// Where agents are embedded, relative to the main application's bundle.
inline constexpr char kLoginItemsFolder[] = "Contents/Library/LoginItems";

// The embedded agent, as its Info.plist describes it.
struct Agent {
  std::string bundlePath;      // <main>/Contents/Library/LoginItems/<name>.app
  std::string executablePath;  // its Contents/MacOS/<CFBundleExecutable>
  std::string bundleId;
  std::string mainAppBundleId;
  std::string appGroupId;
  std::string gracefulQuitName;
};

enum class LoginItem { kEnabled, kNotRegistered, kRequiresApproval, kNotFound };

// "enabled", "notRegistered", "requiresApproval", "notFound".
std::string_view loginItemName(LoginItem state);

// Why the flag reads as it does, in a few words: the agent's own phrase, or
// the text it holds when that is not TRUE.
std::string flagReason(const agent_flag::Reading& flag);

struct Status {
  std::optional<std::string> flagPath;  // none without a group container
  agent_flag::Reading flag;             // as the agent reads it
  LoginItem loginItem = LoginItem::kNotFound;
  std::string loginItemDetail;  // what the system said, in words
  std::string loginItemError;   // why it cannot be judged, or empty
  std::vector<int> agentPids;
  std::vector<int> mainAppPids;
};

// What an operation did, step by step, or why it stopped.
struct Outcome {
  bool ok = true;
  std::vector<std::string> steps;  // what was done, in order
  std::string error;               // why it stopped; empty when ok
  std::string advice;              // what to do about it, or a note when ok
};

class KeepAlive {
 public:
  // The keep-alive of the main application bundle at `mainAppBundle`. The
  // embedded agent is looked up at once; when it is missing, or was built
  // for another application, problem() says so and every operation but
  // status() fails without changing anything.
  explicit KeepAlive(std::string mainAppBundle);

  const std::string& mainAppBundle() const { return mainAppBundle_; }
  // False when the path is no application bundle at all.
  bool isApplication() const { return isApplication_; }
  const std::optional<Agent>& agent() const { return agent_; }
  // Why the keep-alive cannot be switched: empty when it can.
  const std::string& problem() const { return problem_; }

  // Writes the flag TRUE, then registers the agent as a login item, which
  // also starts it now when none runs. Nothing is written when the agent is
  // missing or mismatched, or the login item cannot be registered from here;
  // a registration that fails puts the flag back as it was.
  Outcome enable();
  // Writes the flag FALSE, then posts the graceful quit until every agent
  // of this user has ended (at most 5 seconds; otherwise it fails, naming
  // the pids still running). The login item stays, so an agent starts again
  // at the next login and keeps the duty off until enable().
  Outcome pause();
  // Writes the flag FALSE, unregisters the login item, then ends every
  // agent as pause() does.
  Outcome disable();
  // enable, pause and disable of one application run one at a time, across
  // processes; a login item the kit cannot read (see LoginItemReport) makes
  // enable and disable fail before they change anything.
  // How everything stands now; changes nothing.
  Status status() const;

 private:
  // Writes the flag FALSE, noting it in `steps`; what went wrong, or empty.
  std::string switchOff(std::vector<std::string>& steps) const;
  // The flag file in the agent's group container; none without a container.
  std::optional<std::string> flagFilePath() const;

  std::string mainAppBundle_;
  bool isApplication_ = false;
  std::optional<Agent> agent_;
  std::string problem_;
  std::string advice_;
};

// Writes `text` to the file at `filePath` (mode 0644), creating its
// folders: whole, to a temporary file in the same folder that is then
// renamed over it, so that no reader ever sees half of it. Gives an empty
// string, or what went wrong.
std::string writeFileWhole(const std::string& filePath, std::string_view text);

// Writes `value` and a line break to the flag file at `flagPath`, as
// writeFileWhole does, but refuses a flag path that is a folder, a symbolic
// link or anything but a regular file.
std::string writeFlagFile(const std::string& flagPath, std::string_view value);

}  // namespace keepalive
