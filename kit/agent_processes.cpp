#include "kit/agent_processes.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kit/embedded_agent.h"
#include "kit/keepalive_platform.h"
#include "kit/settings.h"

namespace keepalive {

std::vector<int> runningPids(const std::string& bundleId) {
  std::vector<int> pids;
  for (const Process& process : system::runningProcesses(bundleId)) {
    pids.push_back(process.pid);
  }
  return pids;
}

std::string applicationOfAgent(const std::string& executable) {
  const std::size_t at =
      executable.rfind("/" + std::string(kLoginItemsFolder) + "/");
  return at == std::string::npos ? executable : executable.substr(0, at);
}

std::string pidList(const std::vector<int>& pids) {
  std::string list;
  for (const int pid : pids) {
    list += (list.empty() ? "" : ", ") + std::to_string(pid);
  }
  return list;
}

// Each agent is followed by its pid and start once found (a list of
// running applications may lag behind, as AppKit's does while the main run
// loop waits), and the system is asked again at each post for one that
// started since. A post that misses some receiver (another application's,
// stopped, or a folder that fails its checks) is noted, not fatal: what
// counts is that this application's agents end.
std::string endAgents(const Agent& agent, std::vector<std::string>& steps) {
  const auto deadline = system::steadyNow() + kQuitWait;
  auto nextPost = system::steadyNow();
  std::vector<Process> agents;
  std::string missed;  // why the latest post missed a receiver
  for (bool first = true;; first = false) {
    const auto now = system::steadyNow();
    if (now >= nextPost) {
      const std::string error =
          system::postNotification(agent.gracefulQuitName, std::nullopt);
      if (first) {
        steps.push_back("graceful quit posted: " + agent.gracefulQuitName);
      }
      if (!error.empty() && error != missed) {
        steps.push_back("the graceful quit did not reach every receiver: " +
                        error);
      }
      missed = error;
      for (const Process& found : system::runningProcesses(agent.bundleId)) {
        if (std::find(agents.begin(), agents.end(), found) == agents.end()) {
          agents.push_back(found);
        }
      }
      nextPost = now + kRepostInterval;
    }
    std::erase_if(agents, [](const Process& process) {
      return !system::stillRuns(process);
    });
    if (agents.empty()) {
      steps.push_back("no agent running");
      return {};
    }
    if (now >= deadline) {
      std::vector<int> pids;
      for (const Process& process : agents) {
        pids.push_back(process.pid);
      }
      return "agents still running " + std::to_string(kQuitWait.count()) +
             " seconds after the graceful quit: pid " + pidList(pids) +
             (missed.empty()
                  ? std::string()
                  : " (the latest post missed a receiver: " + missed + ")");
    }
    system::sleepFor(kFollowInterval);
  }
}

bool awaitAgent(const Agent& agent, std::chrono::milliseconds wait) {
  const auto deadline = system::steadyNow() + wait;
  while (runningPids(agent.bundleId).empty()) {
    if (system::steadyNow() >= deadline) {
      return false;
    }
    system::sleepFor(kFollowInterval);
  }
  return true;
}

system::StepError startAgent(const Agent& agent) {
  if (!runningPids(agent.bundleId).empty()) {
    return {};
  }
  // The completion may come after the wait is over, when this call has
  // returned: it holds what it needs itself.
  struct Start {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool givenUp = false;
    system::StepError error;
  };
  auto start = std::make_shared<Start>();
  system::launchAgent(agent, [start, agent](std::optional<Process> started,
                                            system::StepError error) {
    std::lock_guard lock(start->mutex);
    if (start->givenUp) {
      if (started) {
        // Off the system's thread: the quit wait takes up to kQuitWait.
        std::thread([agent, late = *started] {
          std::vector<std::string> steps;
          if (!endAgents(agent, steps).empty() && system::stillRuns(late)) {
            system::terminate(late);
          }
        }).detach();
      }
      return;
    }
    if (!started) {
      start->error =
          error ? std::move(error)
                : system::StepError{"the agent did not start", std::nullopt};
    }
    start->finished = true;
    start->done.notify_one();
  });
  const std::chrono::seconds wait = settings::startWait();
  std::unique_lock lock(start->mutex);
  if (!start->done.wait_for(lock, wait, [&] { return start->finished; })) {
    start->givenUp = true;
    return {"the agent did not start within " + std::to_string(wait.count()) +
                " seconds",
            std::nullopt};
  }
  return start->error;
}

}  // namespace keepalive
