// What the keep-alive kit needs of the system: the login item, the agent's
// start, the broadcast, this user's processes (found and followed without
// any run loop), the kit's clock and the quit's reason. One implementation
// for macOS (ServiceManagement, libproc, the distributed notification
// center) and one for Linux (freedesktop autostart, /proc, the socket
// broadcast of the agent's Linux backend). The core takes from the agent's
// seam (platform/macos_services.h) the group container and the flag file's
// reading, so that it finds and reads the flag exactly as the agent does,
// and the running applications where a process scan is refused; the Linux
// layer also opens the agent through the seam's workspace, reads files and
// text through its values, and uses the Linux backend's front door
// (platform/linux/services.h) for property lists, processes, the home
// folder and the broadcast.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/keepalive_types.h"

namespace keepalive::system {

// The string values at the top of the property list at `path`; none when it
// cannot be read or is not a dictionary.
std::optional<std::map<std::string, std::string>> readInfoStrings(
    const std::string& path);

struct LoginItemReport {
  LoginItemReport(LoginItem state, std::string detail, std::string error = {})
      : state(state), detail(std::move(detail)), error(std::move(error)) {}

  LoginItem state;
  std::string detail;
  // Why the login item cannot be judged (what lies where it is kept is not
  // one the kit can read), or empty. Nothing may then be changed of it.
  std::string error;
  // The agent executable that an enabled login item runs when it is not
  // this copy's (the application moved: an update to another path), or
  // empty. The login item is the agent identifier's, so it is still the
  // user's choice; resume points it at this copy.
  std::string otherCopy;
  // The executable a login item runs that is no agent of this application
  // any more (the copy it names was moved or removed), or empty: nothing
  // starts at the next login, so the item is lost (state kNotFound), and
  // resume and enable point it at this copy.
  std::string goneCopy;
};

// The login item of `agent`, as far as this process can see it.
LoginItemReport loginItemStatus(const Agent& agent);

// Why this process cannot change the login item of `agent` (macOS ties a
// login item to the application that registers it), or none when it can.
std::optional<std::string> whyLoginItemIsOutOfReach(const Agent& agent,
                                                    const std::string& mainApp);

// A step that failed: what went wrong, and the system's own error behind
// it when it gave one. Converts to true when the step failed.
struct StepError {
  std::string message;  // empty when the step succeeded
  std::optional<SystemError> underlying;
  explicit operator bool() const { return !message.empty(); }
};

// Registers the login item; the system also starts the agent now when none
// runs. On failure the login item is as it was, and no agent started on
// its behalf runs later.
StepError registerLoginItem(const Agent& agent);

// Removes the login item.
StepError unregisterLoginItem(const Agent& agent);

// Asks the system to start the embedded agent, and returns at once.
// `completion` is called once, on any thread, with the process it started
// (none when it did not start) and why not. The wait for it, and what a
// start that comes too late means, are the kit's (keepalive::startAgent).
using AgentLaunched =
    std::function<void(std::optional<Process> started, StepError error)>;
void launchAgent(const Agent& agent, AgentLaunched completion);

// Ends `process` (SIGTERM): the last resort for an agent started too late
// that the graceful quit did not end. Reports nothing. May be called on any
// thread.
void terminate(const Process& process);

// Posts the distributed notification `name` (with `object` when given) to
// every observer of this user, delivered at once even to one the system
// holds in the background (an agent is exactly that): the one post of the
// kit's graceful quit and of quorvantis-post. An empty string, or what went
// wrong. `delivered`, when given, gets how many receivers got it where the
// system tells (-1 where it does not).
std::string postNotification(const std::string& name,
                             const std::optional<std::string>& object,
                             int* delivered = nullptr);

// Where a user approves login items, for the advice of "requires approval".
std::string approvalAdvice();

// Why this application may not use the application group `group`, or none
// when it may or the system cannot tell. On macOS the container's URL is
// given for any group, entitled or not, so the application's own
// entitlements (its code signature's) are what tell; on Linux nothing does.
std::optional<std::string> whyGroupIsNotEntitled(const std::string& group);

// Whether the system can lose a registered login item on its own (macOS
// forgets it when the application moves, or when the user resets the login
// items), so that a flag still TRUE with no login item is a choice the
// system lost, not one the user took back. False where the login item is
// a file of the user's own (Linux), whose absence is the user's removal.
bool losesLoginItems();

// Whether the file or folder at `path` lies on a volume mounted read-only
// (on macOS a disk image, a translocated copy of an application opened
// where it was downloaded, or any read-only volume). False when it cannot
// be told.
bool onReadOnlyVolume(const std::string& path);

// The processes of this user that run the application `bundleId` now, found
// without waiting for any run loop: on macOS from the kernel's process list,
// since AppKit refreshes its list of running applications only when the
// main run loop turns. May be called on any thread.
std::vector<Process> runningProcesses(const std::string& bundleId);

// The executable that `process` runs (its real path), or empty where the
// system will not tell. May be called on any thread.
std::string executableOf(const Process& process);

// Whether `process` still runs as the process that started then (a pid
// given to a new process is not it). May be called on any thread.
bool stillRuns(const Process& process);

// The kit's clock: a time that setting the system clock does not move, and
// a pause of the calling thread. The kit's waits for agents go through them.
std::chrono::steady_clock::time_point steadyNow();
void sleepFor(std::chrono::milliseconds duration);

// The quit Apple event ('aevt'/'quit') that the calling thread is handling
// now, or none: the application's own terminate (its Quit menu item calls
// it directly, no event), or a thread other than the main one, which never
// sees the event. `reason` is the event's kAEQuitReason, read as a
// parameter or as an attribute: only loginwindow gives one, for a log out,
// restart or shut down (or to quit all applications); a user's quit from
// the Dock or another application carries none.
struct QuitAppleEvent {
  std::optional<std::uint32_t> reason;
};
std::optional<QuitAppleEvent> quitEventBeingHandled();

// Whether the calling thread is the process's main thread.
bool onMainThread();

}  // namespace keepalive::system
