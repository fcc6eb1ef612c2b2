// What the keep-alive kit needs of the system beyond the agent's own seam
// (platform/macos_services.h, which gives it the container and the running
// applications): one implementation for macOS (ServiceManagement, the
// distributed notification center) and one for Linux (freedesktop
// autostart, the socket broadcast of the agent's Linux backend).
#pragma once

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

// Starts the embedded agent unless one runs, and waits (a bounded time) until
// it has started; a start that comes later is ended at once.
StepError startAgent(const Agent& agent);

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

}  // namespace keepalive::system
