#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_process.h"
#include "tests/agent/agent_test_support.h"

namespace {

const std::string kContainerLookup =
    "containerURLForSecurityApplicationGroupIdentifier:";

std::size_t countOf(const std::vector<std::string>& calls,
                    const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(),
      [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

std::size_t indexOf(const std::vector<std::string>& calls,
                    const std::string& prefix) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(prefix, 0) == 0) {
      return i;
    }
  }
  return calls.size();
}

const std::string& quitName() {
  static const std::string name =
      std::string(agent_config::kMainAppBundleId) + ".GracefulQuit";
  return name;
}

TEST_F(AgentTest, StartSubscribesThenChecksThenSchedulesTheTimer) {
  setFlag("TRUE");
  bool timerDuringCheck = true;
  fake().onRunningApplicationsQuery = [&] {
    timerDuringCheck = AgentControllerTestAccess::timer(*controller) != nullptr;
  };

  controller->start();

  std::vector<std::string> calls = fake().calls();
  // Only the steps of start itself, in the order they were made.
  std::erase_if(calls, [](const std::string& call) {
    return call.rfind("addObserver", 0) != 0 &&
           call.rfind(kContainerLookup, 0) != 0 &&
           call.rfind("openApplicationAtURL", 0) != 0 &&
           call.rfind("scheduledTimer", 0) != 0 &&
           call.rfind("addTimer", 0) != 0;
  });
  EXPECT_EQ(
      calls,
      (std::vector<std::string>{
          "addObserver:selector:name:object: handleGracefulQuit " + quitName(),
          "addObserver:selector:name:object: handleSessionEnd " +
              std::string(agent_config::kMainAppBundleId) + ".SessionEnds",
          kContainerLookup + " " + agent_config::kAppGroupId,
          "openApplicationAtURL:configuration:completionHandler: "
          "/Apps/Main.app",
          "scheduledTimerWithTimeInterval:repeats:block:",
          "addTimer:forMode: NSRunLoopCommonModes"}));
  ASSERT_EQ(fake().timers().size(), 1u);
  EXPECT_EQ(fake().timers().back().interval, agent_config::kCheckInterval);
  EXPECT_TRUE(fake().timers().back().repeats);
  EXPECT_FALSE(timerDuringCheck);
  ASSERT_NE(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_EQ(AgentControllerTestAccess::timer(*controller),
            fake().timers().back().timer);
  EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);
}

TEST_F(AgentTest, StartWithoutATimerSkipsTheCommonModesAndStillQuits) {
  fake().failNextTimer();
  controller->start();
  EXPECT_EQ(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_FALSE(fake().wasCalled("NSRunLoop mainRunLoop"));
  EXPECT_TRUE(fake().addedTimerModes().empty());

  fake().postNotification(quitName());
  EXPECT_THROW(fake().deliverNotifications(), fake::ExitCalled);
}

TEST_F(AgentTest, EachFiringRunsOneCheck) {
  setFlag("TRUE");
  controller->start();
  ASSERT_EQ(fake().openRequests().size(), 1u);
  EXPECT_TRUE(fake().fireTimer());
  EXPECT_TRUE(fake().fireTimer());
  EXPECT_EQ(fake().openRequests().size(), 3u);
  EXPECT_TRUE(fake().fireTimer());
  EXPECT_EQ(fake().openRequests().size(), 3u);
  EXPECT_EQ(countOf(fake().calls(), kContainerLookup), 4u);
}

// A log out quits the main application first; the agent must not open it
// again while the session closes. The main application says so on its way
// out, and the workspace may say so too. Cancelled, the log out leaves the
// checks to go on after the wait, with the relaunch count untouched.
TEST_F(AgentTest, NoRelaunchWhileTheSessionEnds) {
  const std::string sessionEnds =
      std::string(agent_config::kMainAppBundleId) + ".SessionEnds";
  for (const bool fromTheApplication : {true, false}) {
    SCOPED_TRACE(fromTheApplication ? "the main application's broadcast"
                                    : "the workspace's notice");
    controller.reset();
    SetUp();
    setFlag("TRUE");
    setMainAppRunning(true);
    controller->start();
    ASSERT_EQ(fake().workspaceObserverCount(), 1u);
    const double period =
        AgentControllerTestAccess::sessionEndPeriod(*controller);
    const auto announce = [&] {
      if (fromTheApplication) {
        fake().postNotification(sessionEnds);
        fake().deliverNotifications();
      } else {
        fake().postWorkspaceNotification(
            platform::WorkspaceWillPowerOffNotification);
      }
    };
    announce();

    setMainAppRunning(false);  // quit by the log out
    for (double step : {0.0, period / 2, period / 2 - 1}) {
      fake().advanceClock(step);
      EXPECT_TRUE(fake().fireTimer());
    }
    EXPECT_TRUE(fake().openRequests().empty());
    EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 0);

    fake().advanceClock(1);
    fake().fireTimer();
    EXPECT_EQ(fake().openRequests().size(), 1u);
    EXPECT_EQ(AgentControllerTestAccess::consecutiveRelaunches(*controller), 1);

    controller->stop();
    EXPECT_EQ(fake().workspaceObserverCount(), 0u);
    EXPECT_EQ(fake().observerCount(), 0u);
  }
}

// The system clock set while the session ends (a time server's correction
// after a wake, a dual-boot machine's hardware clock), back or forward,
// neither ends the wait early nor stretches it: it lasts its period of
// real time.
TEST_F(AgentTest, AClockSetWhileTheSessionEndsKeepsTheWaitAsLong) {
  const std::string sessionEnds =
      std::string(agent_config::kMainAppBundleId) + ".SessionEnds";
  for (const double step : {-60.0, 3600.0, -86400.0}) {
    SCOPED_TRACE("the clock set by " + std::to_string(step) + " s");
    controller.reset();
    SetUp();
    setFlag("TRUE");
    setMainAppRunning(true);
    controller->start();
    const double period =
        AgentControllerTestAccess::sessionEndPeriod(*controller);
    fake().postNotification(sessionEnds);
    fake().deliverNotifications();
    setMainAppRunning(false);
    fake().advanceClock(1);
    fake().stepWallClock(step);
    fake().fireTimer();
    fake().advanceClock(period - 2);
    fake().fireTimer();
    EXPECT_TRUE(fake().openRequests().empty()) << "the wait ended early";
    fake().advanceClock(1);
    fake().fireTimer();
    EXPECT_EQ(fake().openRequests().size(), 1u) << "the wait went on";
    controller->stop();
    EXPECT_EQ(fake().workspaceObserverCount(), 0u);
    EXPECT_EQ(fake().observerCount(), 0u);
  }
}

TEST_F(AgentTest, FiringWhileTerminatingChecksNothing) {
  controller->start();
  AgentControllerTestAccess::setShouldTerminate(*controller);
  const std::size_t mark = fake().calls().size();
  EXPECT_TRUE(fake().fireTimer());
  EXPECT_TRUE(callsSince(mark).empty());
}

TEST_F(AgentTest, FiringAfterTheControllerIsGoneDoesNothing) {
  controller->start();
  // A firing already under way when the controller goes.
  const std::shared_ptr<platform::Timer> timer =
      AgentControllerTestAccess::timer(*controller);
  const platform::Timer::Block firing = fake().latestTimerBlock();
  std::weak_ptr<AgentController> watch = controller;
  controller.reset();
  ASSERT_TRUE(watch.expired());  // the timer kept no strong reference
  const std::size_t mark = fake().calls().size();

  firing(*timer);

  EXPECT_TRUE(callsSince(mark).empty());  // no check, no invalidate
}

TEST_F(AgentTest, TeardownStopsFirst) {
  controller->start();
  const std::shared_ptr<platform::Timer> timer =
      AgentControllerTestAccess::timer(*controller);
  controller.reset();
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(fake().observerCount(), 0u);
  EXPECT_FALSE(fake().fireTimer());
}

TEST_F(AgentTest, StopTwiceChangesNothingTheSecondTime) {
  controller->start();
  const std::shared_ptr<platform::Timer> timer =
      AgentControllerTestAccess::timer(*controller);
  controller->stop();
  EXPECT_TRUE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_EQ(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(fake().observerCount(), 0u);
  const std::size_t mark = fake().calls().size();

  controller->stop();

  EXPECT_TRUE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_EQ(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_EQ(countOf(callsSince(mark), "invalidate"), 0u);
  EXPECT_EQ(fake().observerCount(), 0u);
}

TEST_F(AgentTest, GracefulQuitStopsAndExitsWithZero) {
  setFlag("TRUE");
  controller->start();
  const std::shared_ptr<platform::Timer> timer =
      AgentControllerTestAccess::timer(*controller);
  fake().postNotification(quitName());

  try {
    fake().deliverNotifications();
    FAIL() << "exit was not called";
  } catch (const fake::ExitCalled& exit) {
    EXPECT_EQ(exit.status, 0);
  }

  EXPECT_TRUE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_EQ(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(fake().observerCount(), 0u);
  const auto& calls = fake().calls();
  EXPECT_EQ(countOf(calls, "removeObserver:"), 1u);
  EXPECT_LT(indexOf(calls, "removeObserver:"), indexOf(calls, "exit 0"));
  EXPECT_EQ(calls.back(), "exit 0");
  // Still the same controller: nothing tore it down on the way out.
  EXPECT_EQ(controller.use_count(), 1);
}

TEST_F(AgentTest, OtherBroadcastsChangeNothing) {
  controller->start();
  fake().postNotification(std::string(agent_config::kMainAppBundleId));
  fake().postNotification(quitName() + "Now");
  fake().deliverNotifications();
  EXPECT_FALSE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_NE(AgentControllerTestAccess::timer(*controller), nullptr);
}

TEST_F(AgentTest, BroadcastDuringACheckIsHandledAfterTheCheck) {
  setFlag("TRUE");
  controller->start();
  fake().onRunningApplicationsQuery = [] {
    fake::platform().postNotification(quitName());
  };
  fake().fireTimer();  // the check posts mid-way and completes its relaunch
  EXPECT_EQ(fake().openRequests().size(), 2u);
  EXPECT_FALSE(AgentControllerTestAccess::shouldTerminate(*controller));

  EXPECT_THROW(fake().deliverNotifications(), fake::ExitCalled);
  EXPECT_LT(indexOf(fake().calls(), "openApplicationAtURL"),
            indexOf(fake().calls(), "exit 0"));
  EXPECT_FALSE(fake().fireTimer());
  EXPECT_EQ(fake().openRequests().size(), 2u);
}

TEST_F(AgentTest, ABroadcastPostedBeforeStartIsNeverSeen) {
  fake().postNotification(quitName());
  controller->start();
  fake().deliverNotifications();
  EXPECT_FALSE(AgentControllerTestAccess::shouldTerminate(*controller));
  EXPECT_NE(AgentControllerTestAccess::timer(*controller), nullptr);
  EXPECT_FALSE(fake().wasCalled("exit"));
}

// On the broadcast path the process ends inside the handler: the controller
// is stopped once and never torn down. The agent runs in a child process,
// where the double's exit ends it as the platform's does.
TEST_F(AgentTest, TheGracefulQuitEndsTheProcessWithNothingAfterTheExit) {
  const fake::FakePlatform::ChildOutcome outcome = fake().runInChildProcess([] {
    fake::platform().setFile(kFlagFile, "TRUE");
    fake::platform().onRun = [] {
      fake::platform().postNotification(quitName());
      fake::platform().deliverNotifications();
    };
    runAgentProcess();
  });
  EXPECT_EQ(outcome.status, 0);
  const std::vector<std::string>& calls = outcome.calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "exit 0");
  EXPECT_EQ(countOf(calls, "removeObserver:"), 1u);
  EXPECT_EQ(countOf(calls, "invalidate"), 1u);
  EXPECT_LT(indexOf(calls, "removeObserver:"), indexOf(calls, "exit 0"));
}

TEST_F(AgentTest, ProcessIsBackgroundOnlyBeforeTheFirstCheck) {
  setFlag("TRUE");
  fake().onRun = [] { fake::platform().fireTimer(); };

  EXPECT_EQ(runAgentProcess(), 0);

  const auto& calls = fake().calls();
  EXPECT_LT(indexOf(calls, "NSApplication sharedApplication"),
            indexOf(calls, "setActivationPolicy: Prohibited"));
  EXPECT_LT(indexOf(calls, "setActivationPolicy: Prohibited"),
            indexOf(calls, "enableSuddenTermination"));
  // Asked for before the first check: a log out may come at any moment.
  EXPECT_LT(indexOf(calls, "enableSuddenTermination"),
            indexOf(calls, "addObserver"));
  EXPECT_LT(indexOf(calls, "addObserver"), indexOf(calls, kContainerLookup));
  const std::size_t run = static_cast<std::size_t>(
      std::find(calls.begin(), calls.end(), "run") - calls.begin());
  EXPECT_LT(indexOf(calls, "addTimer"), run);
  // The firing inside the loop checked once more.
  EXPECT_EQ(countOf(calls, kContainerLookup), 2u);
  // When the loop returned, the controller went, and stopped on its way.
  EXPECT_GT(indexOf(calls, "removeObserver:"), run);
  EXPECT_EQ(fake().observerCount(), 0u);
  EXPECT_FALSE(fake().timers().back().timer->isValid());
}

}  // namespace
