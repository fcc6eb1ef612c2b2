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

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/agent_flag.h"
#include "kit/agent_processes.h"
#include "kit/embedded_agent.h"
#include "kit/error_codes.h"
#include "kit/keepalive_types.h"
#include "kit/outcome.h"
#include "kit/session_end.h"

namespace keepalive {

// "enabled", "notRegistered", "requiresApproval", "notFound".
std::string_view loginItemName(LoginItem state);

// Whether the user chose keep-alive: the login item is the choice, once
// registered (enabled, or waiting for the user's approval). What the
// command line reports; a switch shows Status::on.
bool isChosen(LoginItem state);

// Why the flag reads as it does, in a few words: the agent's own phrase, or
// the text it holds when that is not TRUE.
std::string flagReason(const agent_flag::Reading& flag);

// Posts the broadcast `name` (with `object` when given) to every observer
// of this user, delivered at once, exactly as the kit posts the graceful
// quit: for tools and scripts. An empty string, or what went wrong.
// `delivered`, when given, gets how many receivers got it where the system
// tells (-1 where it does not).
std::string postBroadcast(const std::string& name,
                          const std::optional<std::string>& object,
                          int* delivered = nullptr);

struct Status {
  std::optional<std::string> flagPath;  // none without a group container
  agent_flag::Reading flag;             // as the agent reads it
  LoginItem loginItem = LoginItem::kNotFound;
  std::string loginItemDetail;  // what the system said, in words
  std::string loginItemError;   // why it cannot be judged, or empty
  bool chosen = false;  // isChosen(loginItem), unless a disable was cut short
  // What a switch in the application shows: the flag says TRUE and the
  // login item is enabled (a login item the user turned off in System
  // Settings is not, though it stays registered and chosen).
  bool on = false;
  // The login item is registered and waits for the user to allow it, where
  // the user approves login items (system::approvalAdvice). The system
  // reports an item the user turned off there the same way: the advice is
  // the same, and `on` is false either way.
  bool needsUserApproval = false;
  // The system lost the login item that the user chose: the flag still
  // says TRUE (the user's last word was on) where the system can lose a
  // login item on its own (macOS); or the item runs a copy of the
  // application that is gone (moved or removed: Linux), so that nothing
  // starts at the next login. resume() registers it again, for this copy.
  bool loginItemLost = false;
  // Why this copy of the application registers nothing (it runs from a
  // read-only volume), or empty.
  std::string notInstalled;
  std::vector<int> agentPids;
  // The application each of agentPids belongs to (the bundle its
  // executable lies in), or empty where the system will not tell.
  std::vector<std::string> agentApplications;
  std::vector<int> mainAppPids;
};

// Whether two readings show the same state: the flag, the login item, the
// choice, whether it is on, installed or lost, and the running agents. The
// running main application and the system's wording are left out.
bool sameState(const Status& a, const Status& b);

class OperationLock;

class KeepAlive {
 public:
  // The keep-alive of the main application bundle at `mainAppBundle`, by
  // its canonical path (absolute, symbolic links resolved), which is the
  // one the kit writes and compares. The embedded agent is looked up at
  // once; when it is missing, or was built
  // for another application, problem() says so and every operation but
  // status() fails without changing anything.
  explicit KeepAlive(std::string mainAppBundle);

  const std::string& mainAppBundle() const { return mainAppBundle_; }
  // False when the path is no application bundle at all.
  bool isApplication() const { return isApplication_; }
  const std::optional<Agent>& agent() const { return agent_; }
  // Why the keep-alive cannot be switched: empty when it can; and what to do
  // about it.
  const std::string& problem() const { return problem_; }
  const std::string& advice() const { return advice_; }

  // What the user's switch calls. Writes the flag TRUE, ends the agents of
  // other copies of this application, then registers the agent as a login
  // item and makes sure this copy's agent runs: the system starts a new
  // login item itself, and the kit starts one the system knew already
  // (after a pause) unless an agent runs; either start is followed up to
  // settings::startWait(), so that the outcome names it. A login item the
  // user switched off stays off: its running agents are ended. Nothing
  // is written when the agent is missing or mismatched, the application is
  // not installed (it runs from a read-only volume: a disk image, a
  // translocated copy), or the login item cannot be registered from here;
  // a registration that fails puts the flag back as it was.
  Outcome enable();
  // What the application calls at each start: keep-alive goes on as the
  // user left it. When the login item is registered (the user's choice),
  // writes the flag TRUE and makes sure this copy's agent runs (an agent of
  // another copy, as an update to another path leaves it, is ended); while
  // the item waits for approval, none is started and the agents that run
  // are ended; otherwise, or when the
  // application is not installed, changes nothing. Never asks the user, and
  // registers only a login item the system lost (see Status::loginItemLost).
  Outcome resume();
  // Writes the flag FALSE, then posts the graceful quit until every agent
  // of this user has ended (at most kQuitWait; otherwise it fails, naming
  // the pids still running). The login item stays, so an agent starts again
  // at the next login and keeps the duty off until enable().
  Outcome pause();
  // Writes the flag FALSE, unregisters the login item, then ends every
  // agent as pause() does. A mark beside the flag file says that a disable
  // is under way until the login item is gone: a disable cut short at any
  // step is finished by the next resume() (or disable()), and never read
  // as the user's choice of keep-alive; enable() removes the mark.
  Outcome disable();
  // What the application calls while it terminates: pause() when the user
  // quits; nothing when `sessionEnds` (see keepalive::sessionEnds, read
  // while the quit is handled), so that the agent the login item starts at
  // the next login opens the application again.
  Outcome pauseUnless(bool sessionEnds);
  // enable, pause and disable of one application run one at a time, across
  // processes; a login item the kit cannot read (see LoginItemReport) makes
  // enable and disable fail before they change anything.
  // How everything stands now; changes nothing.
  Status status() const;
  // What a switch reads when it refreshes (the application became active:
  // the user may come back from System Settings): status(), once what the
  // login item's state asks for is done, under the operations' lock. A
  // login item waiting for approval is one the user switched off there, or
  // never allowed, and an agent the kit started itself runs outside the
  // system's control of login items: it is ended as pause() ends it (the
  // graceful quit, each followed by its pid). The flag keeps the user's
  // on, so that an item enabled again, with the flag TRUE and no agent
  // running (allowed again in System Settings, or its agent ended), gets
  // this copy's agent started, as resume() would.
  Status refresh();
  // How everything stands once no operation on this application is under
  // way in any process: waits for one that is (at most kLockWait, then reads
  // anyway), so that a watcher never sees an operation half done.
  Status settledStatus() const;

 private:
  // What an operation that writes the flag starts from: the flag file's
  // path (empty without a container where none is needed), the lock of this
  // application's operations, held for as long as this lives, and the login
  // item's state as read then; or why the operation cannot go on.
  struct Prepared {
    Prepared();
    Prepared(Prepared&&) noexcept;
    ~Prepared();
    std::optional<Outcome> refused;
    std::string flagPath;
    std::unique_ptr<OperationLock> lock;
    LoginItem loginItem = LoginItem::kNotFound;
    // The copy of the application the login item runs when it is not this
    // one: another copy (otherCopy), or one that is gone (goneCopy); see
    // system::LoginItemReport.
    std::string otherCopy;
    std::string goneCopy;
  };
  // Checks the agent, finds the flag file (none needed without a container
  // unless `needsContainer`) and takes the lock; with `readsLoginItem`,
  // then reads the login item's state, and one the kit cannot read
  // refuses, so that nothing is changed.
  Prepared prepare(bool needsContainer, bool readsLoginItem) const;
  // prepare's first steps: the agent, the flag file and the lock.
  std::optional<Outcome> prepareFlagAndLock(bool needsContainer,
                                            Prepared& prepared) const;
  // What a refresh has to do: end the agents of a login item switched
  // off, or start this copy's for one enabled again; or nothing.
  enum class RefreshDue { kEndAgents, kStartAgent };
  std::optional<RefreshDue> dueOnRefresh(const std::string& flagPath) const;
  // Whether the system lost the login item the user chose: see
  // Status::loginItemLost.
  bool isLost(LoginItem item, const std::string& flagPath) const;
  // What disable() does once it has marked itself under way: the flag
  // FALSE, the login item removed (and the mark with it), agents ended.
  Outcome switchOffForGood(const std::string& flagPath,
                           std::vector<std::string> steps);
  // resume() of a lost login item: registers it again.
  Outcome registerAgain();
  // resume() of a login item that names another copy of the application
  // (it moved): registers this one; a failure puts the flag back.
  Outcome pointHere(std::vector<std::string> steps, const std::string& flagPath,
                    const std::optional<std::string>& before,
                    const std::string& otherCopy);
  // Who starts this copy's agent once the login item is registered: it
  // runs already, or the kit starts it unless one runs (an item the system
  // knew already, which it registers again without a launch), or the
  // system does, a moment after the registration (a new item).
  enum class AgentStart { kDone, kOurs, kSystems };
  // The outcome of a registration or a resume that went through: the agent
  // started as `start` says and followed up to settings::startWait(), or
  // none where the item waits for approval (see awaitingApproval).
  Outcome afterRegistration(std::vector<std::string> steps,
                            const std::string& done, AgentStart start) const;
  // The outcome of a login item that waits for the user's approval: the
  // agents that run are ended, against the user's off.
  Outcome awaitingApproval(std::vector<std::string> steps) const;
  // Ends this application's agents, if any run, while the login item is
  // switched off, noting why in `steps`. Empty, or which agents still run.
  std::string endAgentsAgainstTheSwitch(std::vector<std::string>& steps) const;
  // Writes the flag FALSE at `flagPath` (nothing when empty), noting it in
  // `steps`; what went wrong, or empty.
  std::string switchOff(const std::string& flagPath,
                        std::vector<std::string>& steps) const;
  // Ends the agents of other copies of this application, if any run (an
  // update installed at another path leaves the old copy's agent running,
  // and it opens the old copy), so that this copy's takes over; notes it
  // in `steps`. Empty, or which agents still run.
  std::string endOtherCopies(std::vector<std::string>& steps) const;
  // Why this copy registers nothing: it runs from a read-only volume; or
  // none.
  std::optional<std::string> whyNotInstalled() const;
  // The flag file in the agent's group container; none without a container.
  std::optional<std::string> flagFilePath() const;

  std::string mainAppBundle_;
  bool isApplication_ = false;
  std::optional<Agent> agent_;
  std::string problem_;
  std::string advice_;
};

}  // namespace keepalive
