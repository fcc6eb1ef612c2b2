#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tests/agent/agent_test_support.h"

namespace {

struct LocationCase {
  const char* name;
  const char* agentBundle;
  std::optional<std::string> mainApp;
};

void PrintTo(const LocationCase& locationCase, std::ostream* out) {
  *out << locationCase.name;
}

class MainAppLocationTest : public AgentTest,
                            public ::testing::WithParamInterface<LocationCase> {
};

TEST_P(MainAppLocationTest, IsTheAppFourLevelsUp) {
  fake().setMainBundlePath(GetParam().agentBundle);
  const std::optional<platform::FileURL> url = controller->mainAppURL();
  ASSERT_EQ(url.has_value(), GetParam().mainApp.has_value());
  if (url) {
    EXPECT_EQ(url->path(), *GetParam().mainApp);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MainAppLocationTest,
    ::testing::Values(
        LocationCase{"Deployed",
                     "/Apps/Main.app/Contents/Library/LoginItems/Agent.app",
                     "/Apps/Main.app"},
        LocationCase{"AnyMiddleNames", "/Apps/Main.app/a/b/c/Agent.app",
                     "/Apps/Main.app"},
        LocationCase{"DottedName", "/Apps/My.Tool.app/a/b/c/Agent.app",
                     "/Apps/My.Tool.app"},
        LocationCase{"OneLevelTooShallow", "/Apps/Main.app/a/b/Agent.app",
                     std::nullopt},
        LocationCase{"OneLevelTooDeep", "/Apps/Main.app/a/b/c/d/Agent.app",
                     std::nullopt},
        LocationCase{"UpperCaseExtension", "/Apps/Main.APP/a/b/c/Agent.app",
                     std::nullopt},
        LocationCase{"CapitalisedExtension", "/Apps/Main.App/a/b/c/Agent.app",
                     std::nullopt},
        LocationCase{"LongerExtension", "/Apps/Main.apps/a/b/c/Agent.app",
                     std::nullopt},
        LocationCase{"FewerThanFourAbove", "/Agent.app", std::nullopt},
        LocationCase{"Root", "/", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(AgentTest, RelaunchOpensTheMainAppAskingForActivationOnly) {
  const std::size_t mark = fake().calls().size();
  controller->relaunchMainApp();

  ASSERT_EQ(fake().openRequests().size(), 1u);
  const fake::OpenRequest& request = fake().openRequests().front();
  EXPECT_EQ(request.path, "/Apps/Main.app");
  EXPECT_EQ(request.activatesSet, true);
  EXPECT_EQ(request.configurationSetterCalls, 1);
  EXPECT_EQ(callsSince(mark),
            (std::vector<std::string>{
                "NSBundle mainBundle", "bundleURL",
                "NSWorkspaceOpenConfiguration init", "setActivates: YES",
                "NSWorkspace sharedWorkspace",
                "openApplicationAtURL:configuration:completionHandler: "
                "/Apps/Main.app"}));
}

TEST_F(AgentTest, RelaunchWithoutAMainAppOpensNothing) {
  fake().setMainBundlePath("/Apps/Main.app/a/b/Agent.app");
  controller->relaunchMainApp();
  EXPECT_TRUE(fake().openRequests().empty());
  EXPECT_FALSE(fake().wasCalled("NSWorkspace"));
}

TEST_F(AgentTest, RelaunchReturnsBeforeTheLaunchAndLeavesTheFields) {
  // Two relaunches at 42 s, by two checks with the main application gone.
  setFlag("TRUE");
  fake().setNow(42);
  controller->checkMainApp();
  controller->checkMainApp();
  ASSERT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 2);
  const std::size_t launches = fake().openRequests().size();
  fake().setNow(50);
  controller->relaunchMainApp();
  EXPECT_EQ(fake().openRequests().size(), launches + 1);
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 2);
  EXPECT_EQ(AgentControllerTestAccess::lastRelaunchTime(*controller),
            platform::Date::dateWithTimeIntervalSince1970(42));
  EXPECT_FALSE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_TRUE(fake().activations().empty());  // not completed yet
}

struct CompletionCase {
  const char* name;
  std::optional<int> app;
  bool withError;
};

void PrintTo(const CompletionCase& completionCase, std::ostream* out) {
  *out << completionCase.name;
}

class LaunchCompletionTest
    : public AgentTest,
      public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(LaunchCompletionTest, ActivatesWhateverApplicationItIsHanded) {
  controller->relaunchMainApp();
  std::optional<platform::Error> error;
  if (GetParam().withError) {
    error = platform::Error{"NSCocoaErrorDomain", 4, "launch failed"};
  }
  fake().completeOpen(0, GetParam().app, error);

  const auto activations = fake().activations();
  if (GetParam().app) {
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].first, *GetParam().app);
    EXPECT_EQ(activations[0].second, 1u);
  } else {
    EXPECT_TRUE(activations.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LaunchCompletionTest,
    ::testing::Values(CompletionCase{"Launched", 501, false},
                      CompletionCase{"LaunchedWithError", 502, true},
                      CompletionCase{"FailedWithError", std::nullopt, true},
                      CompletionCase{"NothingAtAll", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(AgentTest, CompletionMayRunOnAnotherThreadAfterTheControllerIsGone) {
  controller->relaunchMainApp();
  controller.reset();
  std::thread platformThread([] { fake::platform().completeOpen(0, 77, {}); });
  platformThread.join();
  ASSERT_EQ(fake().activations().size(), 1u);
  EXPECT_EQ(fake().activations()[0].first, 77);
}

}  // namespace
