// The agent's one object: it keeps the main application running.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/main_app_locator.h"
#include "platform/macos_services.h"

// Holds the identifiers that tie the agent to its main application, the
// relaunch policy and its small state. All of it lives on the main thread.
//
// The process owns the one controller through a shared_ptr;
// enable_shared_from_this only lets the timer action refer to it weakly.
class AgentController : public std::enable_shared_from_this<AgentController> {
  // The fields, all of them, in the order of the agent's definition: the
  // timer, the identifiers, the stop, the relaunch policy and its state;
  // then the wait after a session's end. Only the controller changes them.
  std::shared_ptr<platform::Timer> timer;
  const std::string appGroupId;
  const std::string mainAppBundleId;
  const std::string gracefulQuitNotificationName;
  bool shouldTerminate;
  const std::int64_t maxConsecutiveRelaunches;
  const double stablePeriod;
  std::int64_t consecutiveRelaunches;
  std::optional<platform::Date> lastRelaunchTime;
  const std::string sessionEndsNotificationName;
  const double sessionEndPeriod;
  // When the session's end was noticed, in secondsSinceBoot.
  std::optional<double> sessionEndTime;
  std::optional<std::uint64_t> sessionEndObserver;

 public:
  AgentController();
  ~AgentController();
  AgentController(const AgentController&) = delete;
  AgentController& operator=(const AgentController&) = delete;

  // The agent flag file in the application group's container, or none when
  // there is no container.
  std::optional<platform::FileURL> agentFlagFileURL() const;

  // One keep-alive check: when the flag file says TRUE and the main
  // application is not running, relaunches it, at most
  // maxConsecutiveRelaunches times in a row until it has been seen running
  // stablePeriod seconds after the latest relaunch.
  void checkMainApp();

  // The bundle four folders above the agent's own, when its extension is
  // "app"; otherwise none.
  std::optional<platform::FileURL> mainAppURL() const;

  // Asks the system to open the main application with activation, and
  // returns without waiting for the launch.
  void relaunchMainApp() const;

  // Subscribes to the graceful-quit broadcast and to the notices that the
  // session ends, checks once, then schedules a check every
  // agent_config::kCheckInterval seconds on the main run loop. Called once, on
  // a controller owned by a shared_ptr: the timer refers to it through that.
  void start();

  // Stops for good: no further check, no timer, no subscription.
  void stop();

  // The graceful-quit broadcast's handler: stops and exits with status 0.
  [[noreturn]] void handleGracefulQuit();

  // A notice that the session ends: the main application's broadcast
  // (sessionEndsNotificationName, posted as it quits for a log out,
  // restart or shut down) or the workspace's. For sessionEndPeriod seconds
  // after it no check opens the main application, which the session is
  // closing; if the log out was cancelled, the checks then go on as
  // before, with the relaunch count as it was.
  void handleSessionEnd();

  // Whether a notice that the session ends came less than sessionEndPeriod
  // seconds ago, measured on the clock since boot (platform's
  // secondsSinceBoot), which setting the system clock does not move: a
  // time server's correction after a wake, often right then, neither ends
  // the wait early nor makes it last.
  bool sessionIsEnding();

 private:
  // The tests' view of the fields (tests/support/agent_controller_access.h).
  friend struct AgentControllerTestAccess;
};
