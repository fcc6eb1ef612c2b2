// The double itself: it must behave as the platform does where the agent's
// tests rely on it.
#include "tests/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::platform().reset(); }
  fake::FakePlatform& fake = fake::platform();
};

TEST_F(FakePlatformTest, ServesFilesOnlyInsideKnownContainers) {
  fake.setContainer("group.a", "/c");
  fake.setFile("/c/f", "bytes");
  const auto container =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier("group.a");
  ASSERT_TRUE(container);
  EXPECT_FALSE(
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier("group.b"));
  platform::Error error;
  const auto data = platform::Data::dataWithContentsOfURL(
      container->URLByAppendingPathComponent("f"), 0, &error);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->length(), 5u);
  fake.makeUnreadable("/c/f");
  EXPECT_FALSE(platform::Data::dataWithContentsOfURL(
      container->URLByAppendingPathComponent("f"), 0, &error));
  EXPECT_FALSE(error.domain.empty());
}

TEST_F(FakePlatformTest, InvalidatedTimersDoNotFireAndLetGoOfTheirBlock) {
  int fired = 0;
  auto captured = std::make_shared<int>(0);
  auto timer = platform::Timer::scheduledTimerWithTimeInterval(
      5, true, [&fired, captured](platform::Timer&) { ++fired; });
  ASSERT_TRUE(timer);
  EXPECT_TRUE(fake.fireTimer());
  timer->invalidate();
  EXPECT_FALSE(fake.fireTimer());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(captured.use_count(), 1);
}

TEST_F(FakePlatformTest, DeliversBroadcastsByNameUntilRemoved) {
  struct Observer {
    int calls = 0;
    void handle() { ++calls; }
  } observer;
  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  center.addObserver(&observer, PLATFORM_SELECTOR(Observer, handle), "a.Quit",
                     nullptr);
  fake.postNotification("a.Quit");
  fake.postNotification("b.Quit");
  EXPECT_EQ(observer.calls, 0);  // only from the run loop's next dispatch
  fake.deliverNotifications();
  EXPECT_EQ(observer.calls, 1);
  center.removeObserver(&observer);
  fake.postNotification("a.Quit");
  fake.deliverNotifications();
  EXPECT_EQ(observer.calls, 1);
}

TEST_F(FakePlatformTest, ExitIsRecordedInsteadOfEndingTheTest) {
  EXPECT_THROW(platform::exit(3), fake::ExitCalled);
  EXPECT_EQ(fake.calls().back(), "exit 3");
}

TEST_F(FakePlatformTest, ReportsTheRunningApplicationsItWasGiven) {
  fake.setRunningCount("com.a", 2);
  EXPECT_EQ(
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          "com.a")
          .size(),
      2u);
  EXPECT_TRUE(
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          "com.b")
          .empty());
}

}  // namespace
