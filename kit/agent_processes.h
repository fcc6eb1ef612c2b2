// The agents of this user that run now, and their end: found and followed
// through the kit's system interface, without any run loop.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kit/keepalive_platform.h"
#include "kit/keepalive_types.h"

namespace keepalive {

// How long pause and disable wait for every agent to end; how often they
// post the quit again for an agent that was not listening yet (one started
// a moment before binds its socket after it has exec'd); and how often they
// look whether the agents they follow still run.
inline constexpr auto kQuitWait = std::chrono::seconds(5);
inline constexpr auto kRepostInterval = std::chrono::milliseconds(250);
inline constexpr auto kFollowInterval = std::chrono::milliseconds(50);

// The pids of this user's running applications with `bundleId`.
std::vector<int> runningPids(const std::string& bundleId);

// The application bundle whose Contents/Library/LoginItems holds the agent
// executable `executable`; `executable` itself when it lies elsewhere.
std::string applicationOfAgent(const std::string& executable);

// Posts the graceful quit of `agent` until no agent of it runs, at most
// kQuitWait, noting what it did in `steps`: again every kRepostInterval,
// for an agent that was not listening yet (one started a moment before
// subscribes only once it runs). Empty, or which agents still run. May be
// called on any thread.
std::string endAgents(const Agent& agent, std::vector<std::string>& steps);

// Starts the embedded agent unless one runs, and waits until it has
// started, at most settings::startWait(): a start that has not finished by then
// counts as failed, and the agent it starts later is ended at once (the
// graceful quit as endAgents posts it, then SIGTERM if that did not end
// it), so that nothing runs on behalf of a start reported as failed. May be
// called on any thread but the one the system's launch completes on.
system::StepError startAgent(const Agent& agent);

// Follows the start of an agent that the system makes on its own (a login
// item it launches once registered): waits until one of `agent` runs, at
// most `wait`, looking every kFollowInterval. Whether one runs.
bool awaitAgent(const Agent& agent, std::chrono::milliseconds wait);

// "1, 2, 3".
std::string pidList(const std::vector<int>& pids);

}  // namespace keepalive
