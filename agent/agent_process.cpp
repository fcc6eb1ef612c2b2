#include "agent/agent_process.h"

#include <memory>

#include "agent/agent_controller.h"
#include "platform/macos_services.h"

int runAgentProcess() {
  platform::Application* application =
      &platform::Application::sharedApplication();
  application->setActivationPolicy(
      platform::ApplicationActivationPolicy::Prohibited);
  // Nothing of the agent's needs saving: a log out may end it at any time.
  platform::enableSuddenTermination();
  std::shared_ptr<AgentController> controller =
      std::make_shared<AgentController>();
  controller->start();
  platform::RunLoop* runLoop = &platform::RunLoop::mainRunLoop();
  runLoop->run();
  // Only reached when the loop has nothing left to run: the controller's
  // teardown stops it before its memory goes.
  application = nullptr;
  controller.reset();
  runLoop = nullptr;
  return 0;
}
