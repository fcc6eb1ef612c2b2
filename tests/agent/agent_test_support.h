// Shared set-up for the agent's unit tests: a blank double with the group
// container in place and one controller.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "agent/agent_controller.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/agent_controller_access.h"

class AgentTest : public ::testing::Test {
 public:
  static constexpr char kContainer[] = "/Users/me/Group Containers/group";
  static constexpr char kFlagFile[] =
      "/Users/me/Group Containers/group/Library/Application Support/"
      "Quorvantis/.quorvantis.agent";

 protected:
  void SetUp() override {
    fake::platform().reset();
    fake().setContainer(agent_config::kAppGroupId, kContainer);
    controller = std::make_shared<AgentController>();
  }

  void TearDown() override { controller.reset(); }

  static fake::FakePlatform& fake() { return fake::platform(); }

  void setFlag(std::string bytes) {
    fake().setFile(kFlagFile, std::move(bytes));
  }

  void setMainAppRunning(bool running) {
    fake().setRunningCount(agent_config::kMainAppBundleId, running ? 1 : 0);
  }

  // The calls made since `mark`, a size of the call log taken earlier.
  std::vector<std::string> callsSince(std::size_t mark) const {
    const auto& calls = fake().calls();
    return std::vector<std::string>(calls.begin() + mark, calls.end());
  }

  static bool contains(const std::vector<std::string>& calls,
                       const std::string& prefix) {
    for (const std::string& call : calls) {
      if (call.rfind(prefix, 0) == 0) {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<AgentController> controller;
};
