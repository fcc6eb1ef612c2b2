// Finding the main application from where the agent lies (the rule of
// main_app_locator.h), and opening it.
#include "agent/agent_controller.h"

std::optional<platform::FileURL> AgentController::mainAppURL() const {
  return mainAppURLForAgentBundle(platform::Bundle::mainBundle().bundleURL());
}

void AgentController::relaunchMainApp() const {
  const std::optional<platform::FileURL> url = mainAppURL();
  if (!url) {
    return;
  }
  platform::WorkspaceOpenConfiguration configuration;
  configuration.setActivates(true);
  // The completion may run on any thread, so it captures nothing of the
  // agent; the error changes nothing about activating what did launch.
  platform::Workspace::sharedWorkspace().openApplicationAtURL(
      *url, configuration,
      [](std::optional<platform::RunningApplication> app,
         std::optional<platform::Error> /*error*/) {
        if (app) {
          app->activateWithOptions(platform::ApplicationActivateAllWindows);
        }
      });
}
