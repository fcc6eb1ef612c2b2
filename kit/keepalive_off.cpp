// The operations that switch keep-alive off: pause, its form for the
// application's quit, and disable.
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/agent_processes.h"
#include "kit/flag_file.h"
#include "kit/keepalive.h"
#include "kit/keepalive_platform.h"
#include "kit/operation_lock.h"
#include "kit/outcome.h"
#include "kit/whole_file.h"

namespace keepalive {

using internal::fail;
using internal::kAgentsStillRunAdvice;
using internal::succeeded;

Outcome KeepAlive::pause() {
  Prepared prepared = prepare(false, false);
  if (prepared.refused) {
    return std::move(*prepared.refused);
  }
  const std::string& flagPath = prepared.flagPath;
  std::vector<std::string> steps;
  if (std::string error = switchOff(flagPath, steps); !error.empty()) {
    return fail(ErrorCode::kFlagFileUnusable, error,
                "nothing was posted: an agent that ended now could be "
                "started again with the duty on; fix the flag file first");
  }
  if (std::string error = endAgents(*agent_, steps); !error.empty()) {
    return fail(ErrorCode::kBroadcastFailed, error, kAgentsStillRunAdvice,
                std::move(steps));
  }
  return succeeded(std::move(steps));
}

Outcome KeepAlive::pauseUnless(bool sessionEnds) {
  if (!sessionEnds) {
    return pause();
  }
  if (!problem_.empty()) {
    return fail(ErrorCode::kNoUsableAgent, problem_, advice_);
  }
  // The agent goes on running until the session ends it: told, it opens
  // nothing meanwhile, where it would otherwise reopen the application the
  // session is closing. A post that misses it is no reason to hold up the
  // quit: the workspace's notice may still reach it.
  std::vector<std::string> steps{
      "the session ends: keep-alive stays as it is for the next login"};
  const std::string error =
      system::postNotification(agent_->sessionEndsName, std::nullopt);
  steps.push_back(
      error.empty()
          ? "the session's end told to the agent: " + agent_->sessionEndsName
          : "the session's end did not reach every receiver: " + error);
  return succeeded(std::move(steps));
}

std::string KeepAlive::switchOff(const std::string& flagPath,
                                 std::vector<std::string>& steps) const {
  // Without a container there is no flag file, which reads as off already.
  if (flagPath.empty()) {
    return {};
  }
  // Switching off needs no free space: the user's quit must take on a full
  // disk too.
  std::string how;
  if (std::string error = writeFlagOff(flagPath, &how); !error.empty()) {
    return error;
  }
  steps.push_back("flag FALSE in " + flagPath +
                  (how.empty() ? std::string() : ": " + how));
  return {};
}

Outcome KeepAlive::disable() {
  // The login item is read first: one the kit cannot read changes nothing.
  Prepared prepared = prepare(false, true);
  if (prepared.refused) {
    return std::move(*prepared.refused);
  }
  const std::string& flagPath = prepared.flagPath;
  std::vector<std::string> steps;
  if (!flagPath.empty()) {
    if (std::string error = writeFileWhole(disablingMarkPath(flagPath), "");
        !error.empty()) {
      return fail(ErrorCode::kFlagFileUnusable, error,
                  "nothing was changed; make the group container writable "
                  "for this user");
    }
  }
  return switchOffForGood(flagPath, std::move(steps));
}

Outcome KeepAlive::switchOffForGood(const std::string& flagPath,
                                    std::vector<std::string> steps) {
  if (std::string error = switchOff(flagPath, steps); !error.empty()) {
    return fail(ErrorCode::kFlagFileUnusable, error,
                "nothing else was changed; fix the flag file first",
                std::move(steps));
  }
  // Decided by the state the system reports, not by its answer alone: an
  // item that is not registered (any more) answers kSMErrorJobNotFound.
  const auto stillRegistered = [this] {
    const system::LoginItemReport report = system::loginItemStatus(*agent_);
    return !report.error.empty() || isChosen(report.state);
  };
  std::optional<Outcome> unregistered;
  if (const auto why =
          system::whyLoginItemIsOutOfReach(*agent_, mainAppBundle_)) {
    unregistered = fail(ErrorCode::kLoginItemOutOfReach,
                        "cannot unregister the login item from here: " + *why,
                        "call disable from inside the application");
  } else if (const system::StepError error =
                 system::unregisterLoginItem(*agent_);
             error && stillRegistered()) {
    unregistered = fail(ErrorCode::kLoginItemRefused,
                        "cannot unregister the login item: " + error.message,
                        "the agents were ended; fix the cause and disable "
                        "again",
                        {}, error.underlying);
  } else {
    steps.push_back("login item unregistered");
    if (!flagPath.empty()) {
      unlink(disablingMarkPath(flagPath).c_str());
    }
  }
  if (std::string error = endAgents(*agent_, steps); !error.empty()) {
    return fail(ErrorCode::kBroadcastFailed, error,
                unregistered ? std::string(kAgentsStillRunAdvice) + "; and " +
                                   unregistered->error
                             : std::string(kAgentsStillRunAdvice),
                std::move(steps));
  }
  if (unregistered) {
    unregistered->steps = std::move(steps);
    return std::move(*unregistered);
  }
  return succeeded(std::move(steps));
}

}  // namespace keepalive
