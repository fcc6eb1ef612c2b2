// Running applications and opening them, with real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos_services.h"
#include "tests/integration/test_bundles.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// Identifiers of this test process alone, so parallel runs never meet.
std::string uniqueId(const std::string& name) {
  return "test." + name + ".p" + std::to_string(getpid());
}

std::vector<int> pidsOf(const std::string& bundleId) {
  std::vector<int> pids;
  for (const auto& app :
       platform::RunningApplication::runningApplicationsWithBundleIdentifier(
           bundleId)) {
    pids.push_back(app.processIdentifier());
  }
  return pids;
}

// Opens a bundle and waits for the completion, recording where it ran.
struct OpenResult {
  std::optional<platform::RunningApplication> app;
  std::optional<platform::Error> error;
  bool onCallingThread = true;
};

OpenResult openAndWait(const std::string& bundle) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<OpenResult> result;
  const long caller = syscall(SYS_gettid);
  platform::WorkspaceOpenConfiguration configuration;
  configuration.setActivates(true);
  platform::Workspace::sharedWorkspace().openApplicationAtURL(
      platform::FileURL::fileURLWithPath(bundle), configuration,
      [&](std::optional<platform::RunningApplication> app,
          std::optional<platform::Error> error) {
        std::lock_guard lock(mutex);
        result = OpenResult{std::move(app), std::move(error),
                            syscall(SYS_gettid) == caller};
        done.notify_one();
      });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, 10s, [&] { return result.has_value(); }));
  return result.value_or(OpenResult{});
}

// A process started from a fresh bundle with its own identifier, already
// seen running by that identifier.
struct BundledProcess {
  std::string id;
  std::string exe;
  pid_t pid;
};

BundledProcess startFromBundle(const TempDir& dir, const std::string& name) {
  BundledProcess process;
  process.id = uniqueId(name);
  process.exe = testing_support::makeBundle(dir.path() + "/" + name + ".app",
                                            process.id, TEST_HELPER_EXE);
  process.pid = testing_support::spawn({process.exe, "sleep"});
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return !pidsOf(process.id).empty(); }, 5s));
  return process;
}

// Ends the processes started under a folder when the test ends.
struct Reaper {
  std::string folder;
  ~Reaper() {
    for (pid_t pid : testing_support::processesUnder(folder)) {
      kill(pid, SIGKILL);
    }
  }
};

TEST(RunningApplicationsTest, FindsAProcessByItsBundleIdentifierOnly) {
  TempDir dir;
  const auto [id, exe, pid] = startFromBundle(dir, "Found");
  ASSERT_FALSE(HasFailure()) << "the process was never seen running";

  EXPECT_EQ(pidsOf(id), std::vector<int>{pid});
  EXPECT_TRUE(pidsOf(uniqueId("other")).empty());
  EXPECT_TRUE(pidsOf(id + ".suffix").empty());
  EXPECT_TRUE(pidsOf("").empty());
  const auto apps =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(id);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(
      apps[0].activateWithOptions(platform::ApplicationActivateAllWindows));

  testing_support::killAndReap(pid);
  EXPECT_TRUE(pidsOf(id).empty());
  EXPECT_FALSE(
      apps[0].activateWithOptions(platform::ApplicationActivateAllWindows));
}

TEST(RunningApplicationsTest, AZombieIsNotRunning) {
  TempDir dir;
  const auto [id, exe, pid] = startFromBundle(dir, "Zombie");
  ASSERT_FALSE(HasFailure()) << "the process was never seen running";
  kill(pid, SIGKILL);  // not reaped yet: a zombie until waitpid
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !testing_support::isAlive(pid); }, 5s));
  EXPECT_TRUE(pidsOf(id).empty());
  testing_support::killAndReap(pid);
}

TEST(RunningApplicationsTest, ADeletedExecutableStillCountsByItsPath) {
  TempDir dir;
  const auto [id, exe, pid] = startFromBundle(dir, "Deleted");
  ASSERT_FALSE(HasFailure()) << "the process was never seen running";
  std::filesystem::remove(exe);
  EXPECT_EQ(pidsOf(id), std::vector<int>{pid});
  testing_support::killAndReap(pid);
}

TEST(WorkspaceTest, OpensADetachedProcessAndNeverASecondOne) {
  TempDir dir;
  Reaper reaper{dir.path()};
  const std::string id = uniqueId("open");
  const std::string bundle = dir.path() + "/Open.app";
  testing_support::makeBundle(bundle, id, TEST_HELPER_EXE);
  // A descriptor the application must not inherit.
  const int leaked = open("/dev/null", O_RDONLY);

  const OpenResult first = openAndWait(bundle);
  close(leaked);
  ASSERT_TRUE(first.app) << first.error->localizedDescription;
  EXPECT_FALSE(first.error);
  EXPECT_FALSE(first.onCallingThread);
  const pid_t pid = first.app->processIdentifier();
  EXPECT_EQ(pidsOf(id), std::vector<int>{pid});
  EXPECT_NE(testing_support::parentOf(pid), getpid());
  EXPECT_EQ(getsid(pid), pid);  // a session of its own
  EXPECT_EQ(
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"),
      "/");
  // Only the three standard streams, all on /dev/null. The program's own
  // start-up (a sanitizer runtime, say) may open files for a moment, so the
  // listing is taken again until it settles; a leaked descriptor never goes.
  auto descriptors = [pid] {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", error)) {
      const auto target = std::filesystem::read_symlink(entry.path(), error);
      if (!error) {
        found.push_back(entry.path().filename().string() + "->" +
                        target.string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> standardStreams = {
      "0->/dev/null", "1->/dev/null", "2->/dev/null"};
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return descriptors() == standardStreams; }, 5s))
      << ::testing::PrintToString(descriptors());

  const OpenResult second = openAndWait(bundle);
  ASSERT_TRUE(second.app);
  EXPECT_EQ(second.app->processIdentifier(), pid);
  EXPECT_EQ(pidsOf(id), std::vector<int>{pid});
}

TEST(WorkspaceTest, ReportsAnErrorForWhatCannotBeOpened) {
  TempDir dir;
  const std::string noExecutable = dir.path() + "/NoExe.app";
  testing_support::writeInfoPlist(noExecutable, uniqueId("noexe"), "Missing");
  const std::string climbing = dir.path() + "/Climb.app";
  testing_support::writeInfoPlist(climbing, uniqueId("climb"),
                                  "../../../bin/true");
  const std::string notExecutable = dir.path() + "/Text.app";
  testing_support::writeInfoPlist(notExecutable, uniqueId("text"), "App");
  testing_support::makeFolders(notExecutable + "/Contents/MacOS");
  testing_support::writeFile(notExecutable + "/Contents/MacOS/App", "text");

  for (const std::string& bundle :
       {noExecutable, climbing, notExecutable, dir.path() + "/Missing.app"}) {
    const OpenResult result = openAndWait(bundle);
    EXPECT_FALSE(result.app) << bundle;
    ASSERT_TRUE(result.error) << bundle;
    EXPECT_FALSE(result.error->localizedDescription.empty());
    EXPECT_FALSE(result.onCallingThread);
  }
}

}  // namespace
