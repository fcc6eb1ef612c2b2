#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "contract/agent_flag.h"
#include "tests/agent/agent_test_support.h"
#include "tests/support/flag_cases.h"

namespace {

constexpr char kRunningQuery[] = "runningApplicationsWithBundleIdentifier:";

TEST_F(AgentTest, ConstructionSetsEveryFieldAndTouchesNothing) {
  EXPECT_EQ(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_EQ(AgentControllerTestAccess::appGroupId(*controller),
            agent_config::kAppGroupId);
  EXPECT_EQ(AgentControllerTestAccess::mainAppBundleId(*controller),
            agent_config::kMainAppBundleId);
  EXPECT_EQ(
      AgentControllerTestAccess::gracefulQuitNotificationName(*controller),
      std::string(agent_config::kMainAppBundleId) + ".GracefulQuit");
  EXPECT_FALSE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_EQ(AgentControllerTestAccess::maxConsecutiveRelaunches(*controller),
            3);
  EXPECT_EQ(AgentControllerTestAccess::stablePeriod(*controller), 120.0);
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 0);
  EXPECT_FALSE(
      AgentControllerTestAccess::lastRelaunchTime(*controller).has_value());
  EXPECT_TRUE(fake().calls().empty());
}

TEST_F(AgentTest, FlagFileLiesInTheGroupContainer) {
  const auto url = controller->agentFlagFileURL();
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path(), kFlagFile);
  EXPECT_EQ(fake().calls(),
            std::vector<std::string>{
                std::string("containerURLForSecurityApplicationGroupIdentifier:"
                            " ") +
                agent_config::kAppGroupId});
}

TEST_F(AgentTest, NoContainerGivesNoFlagFile) {
  fake().removeContainer(agent_config::kAppGroupId);
  EXPECT_FALSE(controller->agentFlagFileURL().has_value());
}

class FlagContentTest
    : public AgentTest,
      public ::testing::WithParamInterface<flag_cases::FlagBytes> {};

TEST_P(FlagContentTest, SwitchesTheDuty) {
  setFlag(GetParam().bytes);
  controller->checkMainApp();
  const bool dutyOn = GetParam().state == agent_flag::State::On;
  EXPECT_EQ(fake().wasCalled(kRunningQuery), dutyOn);
  EXPECT_EQ(fake().openRequests().size(), dutyOn ? 1u : 0u);
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller),
            dutyOn ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FlagContentTest,
                         ::testing::ValuesIn(flag_cases::all()),
                         [](const auto& info) { return info.param.name; });

// The decision with its reason, as the doctor shows it. The macOS
// backend must give the same state for each of these.
TEST_P(FlagContentTest, IsReadWithItsReason) {
  setFlag(GetParam().bytes);
  EXPECT_EQ(agent_flag::describe(
                agent_flag::read(*controller->agentFlagFileURL()).state),
            agent_flag::describe(GetParam().state));
}

TEST_F(AgentTest, WhatIsNotARegularFileReadsAsSuch) {
  fake().makeNotRegular(kFlagFile);
  EXPECT_EQ(agent_flag::read(*controller->agentFlagFileURL()).state,
            agent_flag::State::NotRegularFile);
  fake().removeContainer(agent_config::kAppGroupId);
  EXPECT_EQ(agent_flag::read(controller->agentFlagFileURL()).state,
            agent_flag::State::NoContainer);
}

using namespace std::string_literals;

// Each way the flag test can fail, applied to a controller that is counting.
struct FlagFailure {
  const char* name;
  std::function<void(fake::FakePlatform&)> arrange;
};

void PrintTo(const FlagFailure& flagFailure, std::ostream* out) {
  *out << flagFailure.name;
}

class FlagFailureTest : public AgentTest,
                        public ::testing::WithParamInterface<FlagFailure> {};

TEST_P(FlagFailureTest, LeavesEveryFieldAndDoesNotAskForApplications) {
  setFlag("TRUE");
  controller->checkMainApp();
  ASSERT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
  const auto stamp = AgentControllerTestAccess::lastRelaunchTime(*controller);
  fake().advanceClock(500);
  GetParam().arrange(fake());
  const std::size_t mark = fake().calls().size();

  controller->checkMainApp();

  EXPECT_FALSE(contains(callsSince(mark), kRunningQuery));
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
  EXPECT_EQ(AgentControllerTestAccess::lastRelaunchTime(*controller), stamp);
  EXPECT_FALSE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_EQ(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_EQ(fake().openRequests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    All, FlagFailureTest,
    ::testing::Values(
        FlagFailure{"NoContainer",
                    [](fake::FakePlatform& fake) {
                      fake.removeContainer(agent_config::kAppGroupId);
                    }},
        FlagFailure{"MissingFile",
                    [](fake::FakePlatform& fake) {
                      fake.removeFile(AgentTest::kFlagFile);
                    }},
        FlagFailure{"UnreadableFile",
                    [](fake::FakePlatform& fake) {
                      fake.makeUnreadable(AgentTest::kFlagFile);
                    }},
        FlagFailure{"Surrogate",
                    [](fake::FakePlatform& fake) {
                      fake.setFile(AgentTest::kFlagFile, "\xED\xA0\x80TRUE");
                    }},
        FlagFailure{"TruncatedSequence",
                    [](fake::FakePlatform& fake) {
                      fake.setFile(AgentTest::kFlagFile, "TRUE\xE2\x80");
                    }},
        FlagFailure{"ContentOff",
                    [](fake::FakePlatform& fake) {
                      fake.setFile(AgentTest::kFlagFile, "FALSE");
                    }}),
    [](const auto& info) { return info.param.name; });

TEST_F(AgentTest, ShouldTerminateStopsTheCheckBeforeTheContainerLookup) {
  setFlag("TRUE");
  AgentControllerTestAccess::setShouldTerminate(*controller);
  controller->checkMainApp();
  EXPECT_TRUE(fake().calls().empty());
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 0);
}

TEST_F(AgentTest, MissingMainAppIsRelaunchedThreeTimesThenLeftAlone) {
  setFlag("TRUE");
  for (int check = 1; check <= 6; ++check) {
    const double now = fake().now();
    controller->checkMainApp();
    const int expected = std::min(check, 3);
    EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller),
              expected)
        << check;
    EXPECT_EQ(fake().openRequests().size(), static_cast<size_t>(expected));
    if (check <= 3) {
      EXPECT_EQ(AgentControllerTestAccess::lastRelaunchTime(*controller),
                platform::Date::dateWithTimeIntervalSince1970(now));
    }
    fake().advanceClock(5);
  }
  EXPECT_EQ(fake().openRequests().front().path, "/Apps/Main.app");
}

TEST_F(AgentTest, CountAndStampAreSetBeforeTheRelaunchIsRequested) {
  setFlag("TRUE");
  std::optional<std::int64_t> countAtRelaunch;
  std::optional<platform::Date> stampAtRelaunch;
  // The relaunch begins by asking where the agent's own bundle lies.
  fake().onCall = [&](const std::string& call) {
    if (call == "NSBundle mainBundle") {
      countAtRelaunch =
          AgentControllerTestAccess::consecutiveRelaunches(*controller);
      stampAtRelaunch =
          AgentControllerTestAccess::lastRelaunchTime(*controller);
    }
  };
  controller->checkMainApp();
  EXPECT_EQ(countAtRelaunch, 1);
  EXPECT_EQ(stampAtRelaunch,
            platform::Date::dateWithTimeIntervalSince1970(fake().now()));
}

TEST_F(AgentTest, ARelaunchOverwritesAStampThatLiesInTheFuture) {
  setFlag("TRUE");
  // A relaunch stamped an hour ahead, then the clock set back.
  const double now = fake().now();
  fake().setNow(now + 3600);
  controller->checkMainApp();
  ASSERT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
  fake().setNow(now);
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 2);
  EXPECT_EQ(AgentControllerTestAccess::lastRelaunchTime(*controller),
            platform::Date::dateWithTimeIntervalSince1970(fake().now()));
}

TEST_F(AgentTest, TheFlagFileIsReadWithNoReadingOptions) {
  setFlag("TRUE");
  controller->checkMainApp();
  EXPECT_TRUE(contains(fake().calls(), std::string("dataWithContentsOfURL:"
                                                   "options:error: ") +
                                           kFlagFile + " 0"));
}

TEST_F(AgentTest, RelaunchesCountEvenWhenTheMainAppCannotBeFound) {
  fake().setMainBundlePath("/Apps/Agent.app");
  setFlag("TRUE");
  for (int check = 0; check < 5; ++check) {
    controller->checkMainApp();
  }
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 3);
  EXPECT_TRUE(
      AgentControllerTestAccess::lastRelaunchTime(*controller).has_value());
  EXPECT_TRUE(fake().openRequests().empty());
}

TEST_F(AgentTest, RunningMainAppWithoutStampChangesNothing) {
  setFlag("TRUE");
  setMainAppRunning(true);
  controller->checkMainApp();
  EXPECT_TRUE(fake().wasCalled(kRunningQuery));
  EXPECT_FALSE(fake().wasCalled("NSDate date"));
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 0);
  EXPECT_TRUE(fake().openRequests().empty());
}

struct ResetCase {
  const char* name;
  double elapsed;  // seconds from the latest relaunch to the check
  bool resets;
};

void PrintTo(const ResetCase& resetCase, std::ostream* out) {
  *out << resetCase.name;
}

// Every row of the table, from counting (2) and from exhausted (3).
class ResetTest : public AgentTest,
                  public ::testing::WithParamInterface<
                      std::tuple<ResetCase, std::int64_t>> {};

TEST_P(ResetTest, RunningMainAppResetsOnlyAfterTheStablePeriod) {
  const auto& [reset, startCount] = GetParam();
  setFlag("TRUE");
  for (std::int64_t check = 0; check < startCount; ++check) {
    controller->checkMainApp();
  }
  ASSERT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller),
            startCount);
  const auto stamp = AgentControllerTestAccess::lastRelaunchTime(*controller);

  setMainAppRunning(true);
  fake().setNow(stamp->timeIntervalSince1970() + reset.elapsed);
  controller->checkMainApp();

  if (reset.resets) {
    EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 0);
    EXPECT_FALSE(
        AgentControllerTestAccess::lastRelaunchTime(*controller).has_value());
  } else {
    EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller),
              startCount);
    EXPECT_EQ(AgentControllerTestAccess::lastRelaunchTime(*controller), stamp);
  }
  EXPECT_EQ(fake().openRequests().size(), static_cast<std::size_t>(startCount));
}

INSTANTIATE_TEST_SUITE_P(
    Elapsed, ResetTest,
    ::testing::Combine(
        ::testing::Values(ResetCase{"Zero", 0.0, false},
                          ResetCase{"JustShort", 119.9, false},
                          ResetCase{"Exactly", 120.0, true},
                          ResetCase{"Later", 3600.0, true},
                          ResetCase{"ClockSetBack", -10.0, false},
                          ResetCase{"ClockSetFarBack", -500.0, false}),
        ::testing::Values(2, 3)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "FromCount" +
             std::to_string(std::get<1>(info.param));
    });

TEST_F(AgentTest, ExhaustedCountClearsOnceSeenRunningAndRelaunchesAgain) {
  setFlag("TRUE");
  for (int check = 0; check < 4; ++check) {
    controller->checkMainApp();
  }
  ASSERT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 3);
  const double latest = AgentControllerTestAccess::lastRelaunchTime(*controller)
                            ->timeIntervalSince1970();

  setMainAppRunning(true);  // started by someone else
  fake().setNow(latest + 300);
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 0);

  setMainAppRunning(false);
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
  EXPECT_EQ(fake().openRequests().size(), 4u);
}

TEST_F(AgentTest, ClockSetBackDelaysTheResetUntilTheStampIsPassed) {
  setFlag("TRUE");
  controller->checkMainApp();
  const double stamp = AgentControllerTestAccess::lastRelaunchTime(*controller)
                           ->timeIntervalSince1970();
  setMainAppRunning(true);
  fake().setNow(stamp - 3600);
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
  fake().setNow(stamp + 119.0);
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
  fake().setNow(stamp + 120.0);
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 0);
}

TEST_F(AgentTest, CountAndStampCarryOverWhileTheFlagIsOff) {
  setFlag("TRUE");
  controller->checkMainApp();
  controller->checkMainApp();
  const auto stamp = AgentControllerTestAccess::lastRelaunchTime(*controller);

  setFlag("FALSE");
  setMainAppRunning(true);
  fake().advanceClock(10'000);
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 2);
  EXPECT_EQ(AgentControllerTestAccess::lastRelaunchTime(*controller), stamp);

  setFlag("true");
  setMainAppRunning(false);
  controller->checkMainApp();
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 3);
  EXPECT_EQ(fake().openRequests().size(), 3u);
}

TEST_F(AgentTest, ANewControllerStartsClear) {
  setFlag("TRUE");
  for (int check = 0; check < 3; ++check) {
    controller->checkMainApp();
  }
  controller = std::make_shared<AgentController>();
  controller->checkMainApp();
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
  EXPECT_EQ(fake().openRequests().size(), 4u);
}

}  // namespace
