// Starting, stopping and the graceful quit.
#include <memory>

#include "agent/agent_controller.h"

namespace {

constexpr double kCheckInterval = 5.0;

}  // namespace

void AgentController::start() {
  platform::DistributedNotificationCenter::defaultCenter().addObserver(
      this, PLATFORM_SELECTOR(AgentController, handleGracefulQuit),
      gracefulQuitNotificationName, nullptr);
  checkMainApp();
  // Only a weak reference: the timer must never keep the controller alive.
  std::weak_ptr<AgentController> weakSelf = weak_from_this();
  timer = platform::Timer::scheduledTimerWithTimeInterval(
      kCheckInterval, true, [weakSelf](platform::Timer& /*firing*/) {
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
}

void AgentController::handleGracefulQuit() {
  shouldTerminate = true;
  stop();
  platform::exit(0);
}
