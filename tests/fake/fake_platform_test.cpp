// The double itself: it must behave as the platform does where the agent's
// tests rely on it.
#include "tests/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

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

TEST_F(FakePlatformTest, APostReachesOnlyThoseWhoObservedItWhenItWasMade) {
  struct Observer {
    int calls = 0;
    void handle() { ++calls; }
  } early, late;
  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  fake.postNotification("a.Quit");  // nobody listens yet: gone
  center.addObserver(&early, PLATFORM_SELECTOR(Observer, handle), "a.Quit",
                     nullptr);
  fake.deliverNotifications();
  EXPECT_EQ(early.calls, 0);

  fake.postNotification("a.Quit");
  center.addObserver(&late, PLATFORM_SELECTOR(Observer, handle), "a.Quit",
                     nullptr);
  fake.deliverNotifications();
  EXPECT_EQ(early.calls, 1);
  EXPECT_EQ(late.calls, 0);  // registered after the post

  fake.postNotification("a.Quit");
  center.removeObserver(&early);  // gone before the delivery
  fake.deliverNotifications();
  EXPECT_EQ(early.calls, 1);
  EXPECT_EQ(late.calls, 1);
  center.removeObserver(&late);
}

TEST_F(FakePlatformTest, ExitIsRecordedInsteadOfEndingTheTest) {
  EXPECT_THROW(platform::exit(3), fake::ExitCalled);
  EXPECT_EQ(fake.calls().back(), "exit 3");
}

TEST_F(FakePlatformTest, ExitInAChildEndsItAfterHandingOverTheCallLog) {
  const fake::FakePlatform::ChildOutcome outcome =
      fake.runInChildProcess([this] {
        fake.record("before");
        try {
          platform::exit(3);
        } catch (...) {
        }
        fake.record("after");  // never reached
      });
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.calls, (std::vector<std::string>{"before", "exit 3"}));
  EXPECT_EQ(fake.runInChildProcess([] {}).status, 99);
}

TEST_F(FakePlatformTest, ServesWhatIsNotAFileOrTooLongAsTheBackendDoes) {
  fake.setFile("/long", std::string(10, 'x'));
  fake.makeNotRegular("/fifo");
  platform::Error error;
  EXPECT_FALSE(platform::Data::dataWithContentsOfURL(
      platform::FileURL::fileURLWithPath("/long"), 0, &error, 9));
  EXPECT_EQ(error.code, EFBIG);
  EXPECT_TRUE(platform::Data::dataWithContentsOfURL(
      platform::FileURL::fileURLWithPath("/long"), 0, &error, 10));
  EXPECT_FALSE(platform::Data::dataWithContentsOfURL(
      platform::FileURL::fileURLWithPath("/fifo"), 0, &error));
  EXPECT_EQ(error.code, EINVAL);
  EXPECT_FALSE(platform::Data::dataWithContentsOfURL(
      platform::FileURL::fileURLWithPath("/none"), 0, &error));
  EXPECT_EQ(error.code, ENOENT);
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
