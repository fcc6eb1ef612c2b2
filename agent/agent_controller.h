// The agent's one object: it keeps the main application running.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/main_app_url.h"
#include "platform/macos_services.h"

// Holds the identifiers that tie the agent to its main application, the
// relaunch policy and its small state. All of it lives on the main thread.
//
// The process owns the one controller through a shared_ptr;
// enable_shared_from_this only lets the timer action refer to it weakly.
class AgentController : public std::enable_shared_from_this<AgentController> {
 public:
  AgentController();
  ~AgentController();
  AgentController(const AgentController&) = delete;
  AgentController& operator=(const AgentController&) = delete;

  // The agent flag file in the application group's container, or none when
  // there is no container.
  std::optional<platform::FileURL> agentFlagFileURL() const;

  // One keep-alive check: when the flag file says TRUE and the main
  // application is not running, relaunches it, at most three times in a row
  // until it has been seen running 120 seconds after the latest relaunch.
  void checkMainApp();

  // The bundle four folders above the agent's own, when its extension is
  // "app"; otherwise none.
  std::optional<platform::FileURL> mainAppURL() const;

  // Asks the system to open the main application with activation, and
  // returns without waiting for the launch.
  void relaunchMainApp() const;

  // Subscribes to the graceful-quit broadcast and to the notices that the
  // session ends, checks once, then schedules a check every five seconds on
  // the main run loop. Called once, on a
  // controller owned by a shared_ptr: the timer refers to it through that.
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
  // seconds ago (a clock set back ends the wait).
  bool sessionIsEnding();

  std::shared_ptr<platform::Timer> timer;
  const std::string appGroupId;
  const std::string mainAppBundleId;
  const std::string gracefulQuitNotificationName;
  bool shouldTerminate;
  const std::int64_t maxConsecutiveRelaunches;
  const double stablePeriod;

  // The relaunch policy's state, as it stands: read-only outside, where
  // only checks (and the clock they read) change it.
  struct RelaunchState {
    std::int64_t consecutiveRelaunches;
    std::optional<platform::Date> lastRelaunchTime;
  };
  RelaunchState relaunchState() const {
    return {consecutiveRelaunches, lastRelaunchTime};
  }

 private:
  std::int64_t consecutiveRelaunches;
  std::optional<platform::Date> lastRelaunchTime;

 public:
  const std::string sessionEndsNotificationName;
  const double sessionEndPeriod;

 private:
  std::optional<platform::Date> sessionEndTime;
  std::optional<std::uint64_t> sessionEndObserver;
};
