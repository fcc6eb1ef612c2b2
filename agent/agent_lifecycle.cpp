// Starting, stopping and the graceful quit.
#include <memory>

#include "agent/agent_config.h"
#include "agent/agent_controller.h"

void AgentController::start() {
  platform::DistributedNotificationCenter::defaultCenter().addObserver(
      this, PLATFORM_SELECTOR(AgentController, handleGracefulQuit),
      gracefulQuitNotificationName, nullptr);
  // The main application says so when it quits because the session ends;
  // the workspace's notice is a second source, where the system posts it
  // to a process that runs no application event loop.
  platform::DistributedNotificationCenter::defaultCenter().addObserver(
      this, PLATFORM_SELECTOR(AgentController, handleSessionEnd),
      sessionEndsNotificationName, nullptr);
  // Only weak references: neither the workspace nor the timer may keep the
  // controller alive.
  std::weak_ptr<AgentController> weakSelf = weak_from_this();
  sessionEndObserver =
      platform::Workspace::sharedWorkspace().addNotificationObserver(
          platform::WorkspaceWillPowerOffNotification, [weakSelf] {
            if (const std::shared_ptr<AgentController> self = weakSelf.lock()) {
              self->handleSessionEnd();
            }
          });
  checkMainApp();
  timer = platform::Timer::scheduledTimerWithTimeInterval(
      agent_config::kCheckInterval, true,
      [weakSelf](platform::Timer& /*firing*/) {
        const std::shared_ptr<AgentController> self = weakSelf.lock();
        if (!self || self->shouldTerminate) {
          return;
        }
        self->checkMainApp();
      });
  if (timer) {
    platform::RunLoop::mainRunLoop().addTimer(timer,
                                              platform::RunLoopCommonModes);
  }
}

void AgentController::stop() {
  shouldTerminate = true;
  if (timer) {
    timer->invalidate();
  }
  timer = nullptr;
  platform::DistributedNotificationCenter::defaultCenter().removeObserver(this);
  if (sessionEndObserver) {
    platform::Workspace::sharedWorkspace().removeNotificationObserver(
        *sessionEndObserver);
    sessionEndObserver = std::nullopt;
  }
}

void AgentController::handleGracefulQuit() {
  shouldTerminate = true;
  stop();
  platform::exit(0);
}
