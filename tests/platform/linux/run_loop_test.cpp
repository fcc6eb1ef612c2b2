// The main run loop and its timers, on the real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/run_loop.h"
#include "platform/macos_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(RunLoopTest, ReturnsAtOnceWithNothingToServe) {
  const auto start = Clock::now();
  platform::RunLoop::mainRunLoop().run();
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(RunLoopTest, ReturnsOnceTheLastTimerIsGone) {
  int fired = 0;
  auto once = platform::Timer::scheduledTimerWithTimeInterval(
      0.05, false, [&](platform::Timer&) { ++fired; });
  ASSERT_TRUE(once);
  platform::RunLoop::mainRunLoop().addTimer(once, platform::RunLoopCommonModes);
  platform::RunLoop::mainRunLoop().run();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(once->isValid());
}

TEST(RunLoopTest, RepeatingTimerKeepsItsGridAfterALateFiring) {
  constexpr auto kInterval = 200ms;
  std::vector<Clock::duration> firings;
  const auto start = Clock::now();
  auto timer = platform::Timer::scheduledTimerWithTimeInterval(
      0.2, true, [&](platform::Timer& firing) {
        firings.push_back(Clock::now() - start);
        if (firings.size() == 1) {
          std::this_thread::sleep_for(700ms);  // past three grid points
        }
        if (firings.size() == 3) {
          firing.invalidate();
        }
      });
  ASSERT_TRUE(timer);
  platform::RunLoop::mainRunLoop().addTimer(timer,
                                            platform::RunLoopCommonModes);
  platform::RunLoop::mainRunLoop().run();

  ASSERT_EQ(firings.size(), 3u);
  EXPECT_GE(firings[0], kInterval);
  // One late firing stands for the three missed ones; the next comes on the
  // grid again rather than in a burst.
  EXPECT_GE(firings[1], 4.5 * kInterval);
  EXPECT_LT(firings[1], 5 * kInterval);
  EXPECT_GE(firings[2], 5 * kInterval);
  EXPECT_LT(firings[2], 6 * kInterval);
}

TEST(RunLoopTest, InvalidatedTimersNeverFireAndLetGoOfTheirAction) {
  auto captured = std::make_shared<int>(0);
  auto timer = platform::Timer::scheduledTimerWithTimeInterval(
      0.01, true, [captured](platform::Timer&) { ++*captured; });
  ASSERT_TRUE(timer);
  timer->invalidate();
  EXPECT_EQ(captured.use_count(), 1);
  platform::RunLoop::mainRunLoop().run();
  EXPECT_EQ(*captured, 0);
}

// Every part's upkeep step runs before timers that are due, in the order
// the steps were added; a part that adds its step again replaces only its
// own.
TEST(RunLoopTest, EveryUpkeepStepRunsBeforeTheTimersInItsOrder) {
  std::vector<std::string> order;
  platform::linux_backend::addUpkeepStep("first",
                                         [&] { order.push_back("first"); });
  platform::linux_backend::addUpkeepStep("second",
                                         [&] { order.push_back("second"); });
  platform::linux_backend::addUpkeepStep(
      "first", [&] { order.push_back("first, added again"); });
  auto once = platform::Timer::scheduledTimerWithTimeInterval(
      0.05, false, [&](platform::Timer&) { order.push_back("timer"); });
  ASSERT_TRUE(once);
  platform::RunLoop::mainRunLoop().addTimer(once, platform::RunLoopCommonModes);
  platform::RunLoop::mainRunLoop().run();
  platform::linux_backend::removeUpkeepStep("first");
  platform::linux_backend::removeUpkeepStep("second");
  EXPECT_EQ(order, (std::vector<std::string>{"first, added again", "second",
                                             "timer"}));
}

TEST(RunLoopTest, OnlyTheMainThreadHasARunLoop) {
  std::shared_ptr<platform::Timer> timer;
  std::thread other([&] {
    timer = platform::Timer::scheduledTimerWithTimeInterval(
        1, true, [](platform::Timer&) {});
  });
  other.join();
  EXPECT_EQ(timer, nullptr);
}

}  // namespace
