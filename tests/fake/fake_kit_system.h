// A test double of the keep-alive kit's system seam (kit/keepalive_platform.h):
// property lists, the login item, the agent's start and the broadcast, all
// under the test's control, with verbs that make a step fail. The login
// item answers as tests/kit/login_item_answers.md says. The container and the
// running agents are the agent's own seam's, from its double
// (fake::platform()), which a start and a post here drive. The flag file itself
// stays a real file in the container folder the test gives, so that what the
// kit writes and puts back is read back byte for byte. It records every system
// call in order, with the flag file's bytes at that moment.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/keepalive_platform.h"

namespace fake_kit {

// The steps a test can make fail.
enum class Step { kRegister, kUnregister, kStart, kPost };

struct Call {
  std::string what;                 // "register", "unregister", "start", "post"
  std::optional<std::string> flag;  // the flag file's bytes then, if any
};

struct System {
  // Info.plist files by path, as string values at their top.
  std::map<std::string, std::map<std::string, std::string>> plists;
  std::string agentId;   // the agent's bundle identifier
  std::string flagPath;  // where the kit writes the flag, for the log

  // The login item, as SMAppService keeps it, answering each call as
  // tests/kit/login_item_answers.md says (that table gives each answer's
  // source): registering an item that is not registered enables it and
  // launches its agent once, `systemStartDelay` later on the kit's clock;
  // registering a registered one launches nothing and answers
  // kSMErrorAlreadyRegistered, or what `answers` picks; one waiting for
  // approval answers kSMErrorLaunchDeniedByUser; unregistering an enabled
  // item terminates the agent the system runs for it; unregistering one
  // that is not registered answers kSMErrorJobNotFound. An agent that ends
  // is never launched again.
  keepalive::LoginItem loginItem = keepalive::LoginItem::kNotRegistered;
  std::string loginItemError;  // the login item cannot be read
  std::optional<std::string> outOfReach;
  bool registerStartsAgent = true;
  std::chrono::milliseconds systemStartDelay{0};
  // The answer of a call the system answers in more than one way, by the
  // table's row: {"register-enabled", "succeeds"}. A row not named here
  // gets its first answer in the table.
  std::map<std::string, std::string> answers;
  // When the system's launch of a new login item's agent comes, if due.
  std::optional<std::chrono::steady_clock::time_point> systemStartAt;
  // The system runs the agent itself, launched as the login item: the one
  // agent that unregistering terminates.
  bool systemsAgentRuns = false;

  // How many posts each agent ignores before it ends (one that is not
  // listening yet); -1: it never ends.
  int postsIgnored = 0;

  // The executables of running agents by pid; an agent not listed is this
  // copy's.
  std::map<int, std::string> agentExecutables;

  // A post reaches the agents but misses another receiver, saying this.
  std::string postMisses;

  // Failures: the message a step fails with, once or always.
  std::map<Step, std::string> failNext;
  std::map<Step, std::string> failAlways;
  std::optional<keepalive::SystemError> underlying;  // beneath a failure

  // Why this application may not use its group (its entitlements lack it).
  std::optional<std::string> notEntitled;
  // The system can lose a registered login item on its own (macOS).
  bool losesLoginItems = false;
  // The quit Apple event the main thread is handling; other threads never
  // see one.
  std::optional<keepalive::system::QuitAppleEvent> quitEvent;
  // The kit's clock: each sleepFor advances it, so a wait of seconds takes
  // none.
  std::chrono::steady_clock::time_point now;

  std::vector<Call> calls;
  std::vector<std::string> posted;  // the names of the posts, in order
};

// The one double the seam's functions answer from; reset by each test,
// with the agent seam's double.
System& system();
void reset();

// The agents running now, as the agent seam's double has them. Setting the
// count is the test's setup; the double's own starts and ends (a
// registration, a post) change only what runs, which the main thread's
// list of running applications shows once its run loop turns.
int runningAgents();
void setRunningAgents(int count);

// The user's switch of the login item in System Settings: off makes an
// enabled item wait for approval, allowed makes it enabled again; neither
// ends or launches an agent (the table's rows settings-off, settings-on).
void userSwitchesOff();
void userAllows();

// Lays out under the folder `root` the application the kit's tests use:
// Editor.app (com.example.editor) with its agent Helper.app
// (com.example.editor.agent, a real executable file), their Info.plist in
// the double, the group container at <root>/container, and the flag's path
// for the log. Gives the application's path.
std::string layOutApplication(const std::string& root);

// The calls' names, in order.
std::vector<std::string> callNames();

// A volume that stops answering: while stalled, every question whether the
// application lies on a read-only volume waits, on whatever thread asked,
// until the stall ends. Not reset by reset(): a test that stalls it ends
// the stall itself. How many such questions were asked in all.
void stallVolume(bool stalled);
int volumeQuestions();
// The application lies on a read-only volume (asked on a thread of the
// kit's own, so kept apart from the rest, under the stall's lock). Reset
// by reset().
void setReadOnlyVolume(bool readOnly);

}  // namespace fake_kit
