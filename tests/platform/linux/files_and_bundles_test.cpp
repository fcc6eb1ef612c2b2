// Files, the group container and bundles, against the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/bundle_reader.h"
#include "platform/linux/bundles.h"
#include "platform/macos_services.h"
#include "tests/support/test_bundles.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(FileReadingTest, ReadsWholeFilesAndFailsOnWhatIsNotOne) {
  TempDir dir;
  std::string big(100'000, 'x');
  testing_support::writeFile(dir.path() + "/big", big);
  testing_support::writeFile(dir.path() + "/empty", "");

  auto read = [&](const std::string& name, platform::Error* error) {
    return platform::Data::dataWithContentsOfURL(
        platform::FileURL::fileURLWithPath(dir.path() + "/" + name), 0, error);
  };
  platform::Error error;
  ASSERT_TRUE(read("big", &error));
  EXPECT_EQ(read("big", nullptr)->length(), big.size());
  ASSERT_TRUE(read("empty", nullptr));
  EXPECT_EQ(read("empty", nullptr)->length(), 0u);

  EXPECT_FALSE(read("missing", &error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_FALSE(read("", &error));  // the folder itself
  EXPECT_EQ(error.code, EISDIR);

  // A FIFO in the file's place has no writer: reading must not wait for one.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read("fifo", &error));
}

// A file may hold more than its size said when it was opened (it grew, or,
// as /proc's files, it says 0): the limit holds for the bytes read.
TEST(FileReadingTest, TheLimitHoldsForWhatIsRead) {
  const auto status = platform::FileURL::fileURLWithPath("/proc/self/status");
  platform::Error error;
  EXPECT_FALSE(platform::Data::dataWithContentsOfURL(status, 0, &error, 10));
  EXPECT_EQ(error.code, EFBIG);
  const auto whole = platform::Data::dataWithContentsOfURL(status, 0);
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->length(), 10u);
}

TEST(FileReadingTest, AnUnreadableFileIsAnError) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads files whatever their mode";
  }
  TempDir dir;
  testing_support::writeFile(dir.path() + "/secret", "TRUE");
  chmod((dir.path() + "/secret").c_str(), 0);
  EXPECT_FALSE(platform::Data::dataWithContentsOfURL(
      platform::FileURL::fileURLWithPath(dir.path() + "/secret"), 0));
}

TEST(ContainerTest, FollowsHomeAndCreatesNothing) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  const auto container =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier("group.com.x");
  ASSERT_TRUE(container);
  EXPECT_EQ(container->path(),
            home.path() + "/Library/Group Containers/group.com.x");
  EXPECT_FALSE(testing_support::exists(home.path() + "/Library"));
}

TEST(ContainerTest, WithoutHomeUsesThePasswordDatabase) {
  ScopedEnv env("HOME", nullptr);
  const auto container =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier("group.com.x");
  ASSERT_TRUE(container);
  EXPECT_TRUE(
      container->path().ends_with("/Library/Group Containers/group.com.x"));
}

TEST(ContainerTest, RejectsGroupIdsThatAreNotOneFolderName) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  for (const std::string& id :
       {std::string(), std::string("."), std::string(".."),
        std::string("group.a/../b"), std::string("group.a\0b", 9)}) {
    EXPECT_FALSE(platform::FileManager::defaultManager()
                     .containerURLForSecurityApplicationGroupIdentifier(id))
        << id;
  }
}

TEST(BundleTest, ReadsXmlAndBinaryInfoPlists) {
  TempDir dir;
  testing_support::writeInfoPlist(dir.path() + "/X.app", "com.x", "X");
  testing_support::writeInfoPlist(dir.path() + "/Y.app", "com.y", "Y", true);
  testing_support::makeFolders(dir.path() + "/Z.app/Contents");
  testing_support::writeFile(dir.path() + "/Z.app/Contents/Info.plist",
                             "CFBundleIdentifier = com.z");

  const auto verdicts = platform::linux_backend::readBundleInfos(
      {dir.path() + "/X.app", dir.path() + "/Y.app", dir.path() + "/Z.app",
       dir.path() + "/None.app"});
  ASSERT_EQ(verdicts.size(), 4u);
  for (const auto& verdict : verdicts) {
    EXPECT_TRUE(verdict.judged);
  }
  const auto& x = verdicts[0].info;
  const auto& y = verdicts[1].info;
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->identifier, "com.x");
  EXPECT_EQ(x->executable, "X");
  EXPECT_EQ(y->identifier, "com.y");
  EXPECT_FALSE(verdicts[2].info);
  EXPECT_FALSE(verdicts[3].info);
}

TEST(BundleTest, MainBundleIsTheBundleAroundTheRealExecutable) {
  TempDir dir;
  const std::string bundle = dir.path() +
                             "/Main.app/Contents/Library/"
                             "LoginItems/Agent.app";
  const std::string exe =
      testing_support::makeBundle(bundle, "com.agent", TEST_HELPER_EXE);
  EXPECT_EQ(testing_support::runAndCapture({exe, "bundle-url"}), bundle + "\n");

  // A link to the executable resolves back to the bundle it lies in.
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(exe.c_str(), link.c_str()), 0);
  EXPECT_EQ(testing_support::runAndCapture({link, "bundle-url"}),
            bundle + "\n");

  // Outside a bundle, the folder that holds the executable.
  testing_support::copyFile(TEST_HELPER_EXE, dir.path() + "/loose", 0755);
  EXPECT_EQ(
      testing_support::runAndCapture({dir.path() + "/loose", "bundle-url"}),
      dir.path() + "\n");
}

}  // namespace
