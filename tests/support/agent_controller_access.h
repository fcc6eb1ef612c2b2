// The tests' one view of an AgentController's fields, read as they stand
// (the controller's header gives none), and the stop of the checks with
// the timer still scheduled, as a broadcast handled during a check leaves
// it until stop() runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_controller.h"

struct AgentControllerTestAccess {
  using C = AgentController;
  static const std::shared_ptr<platform::Timer>& timer(const C& c) {
    return c.timer;
  }
  static const std::string& appGroupId(const C& c) { return c.appGroupId; }
  static const std::string& mainAppBundleId(const C& c) {
    return c.mainAppBundleId;
  }
  static const std::string& gracefulQuitNotificationName(const C& c) {
    return c.gracefulQuitNotificationName;
  }
  static bool shouldTerminate(const C& c) { return c.shouldTerminate; }
  static std::int64_t maxConsecutiveRelaunches(const C& c) {
    return c.maxConsecutiveRelaunches;
  }
  static double stablePeriod(const C& c) { return c.stablePeriod; }
  static std::int64_t consecutiveRelaunches(const C& c) {
    return c.consecutiveRelaunches;
  }
  static const std::optional<platform::Date>& lastRelaunchTime(const C& c) {
    return c.lastRelaunchTime;
  }
  static const std::string& sessionEndsNotificationName(const C& c) {
    return c.sessionEndsNotificationName;
  }
  static double sessionEndPeriod(const C& c) { return c.sessionEndPeriod; }

  static void setShouldTerminate(C& c) { c.shouldTerminate = true; }
};
