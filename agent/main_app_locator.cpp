#include "agent/main_app_locator.h"

namespace {

// The agent lies at Main.app/Contents/Library/LoginItems/Agent.app.
constexpr int kLevelsUpToMainApp = 4;

}  // namespace

std::optional<platform::FileURL> mainAppURLForAgentBundle(
    platform::FileURL agentBundle) {
  for (int level = 0; level < kLevelsUpToMainApp; ++level) {
    agentBundle.removeLastPathComponent();
  }
  if (agentBundle.pathExtension() != "app") {
    return std::nullopt;
  }
  return agentBundle;
}
