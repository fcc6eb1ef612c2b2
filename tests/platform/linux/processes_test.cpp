// Running applications and opening them, with real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/running_applications.h"
#include "platform/macos_services.h"
#include "tests/platform/linux/platform_helpers.h"
#include "tests/support/test_bundles.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// How long each stress test scans.
constexpr auto kStressBudget = 30s;

// A helper process that stopped itself at its first moment, running from
// below `folder`: the pid, or none.
std::optional<pid_t> heldHelperUnder(const std::string& folder) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || !exe.string().starts_with(folder + "/")) {
      continue;
    }
    const std::string stat = readFile(entry.path().string() + "/stat");
    const auto state = stat.rfind(") ");
    if (state != std::string::npos && stat[state + 2] == 'T') {
      return std::stoi(name);
    }
  }
  return std::nullopt;
}

// Ends the program started from below `folder` and then every helper of it
// still held there. The program starts a helper again when the one before
// has gone, and each new one holds too: one started after the test killed
// its own would stay stopped for good once the program has gone, holding
// the test's output open (and the test runner with it).
class HeldHelpersEnd {
 public:
  explicit HeldHelpersEnd(std::string folder) : folder_(std::move(folder)) {}
  HeldHelpersEnd(const HeldHelpersEnd&) = delete;
  HeldHelpersEnd& operator=(const HeldHelpersEnd&) = delete;
  ~HeldHelpersEnd() {
    endProcessesUnder(folder_);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (const std::optional<pid_t> held = heldHelperUnder(folder_)) {
      kill(*held, SIGKILL);
      if (std::chrono::steady_clock::now() > deadline) {
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  std::string folder_;
};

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
      [&] { return !runningPids(process.id).empty(); }, 5s));
  return process;
}

TEST(RunningApplicationsTest, FindsAProcessByItsBundleIdentifierOnly) {
  TempDir dir;
  const auto [id, exe, pid] = startFromBundle(dir, "Found");
  ASSERT_FALSE(HasFailure()) << "the process was never seen running";

  EXPECT_EQ(runningPids(id), std::vector<int>{pid});
  EXPECT_TRUE(runningPids(uniqueId("other")).empty());
  EXPECT_TRUE(runningPids(id + ".suffix").empty());
  EXPECT_TRUE(runningPids("").empty());
  const auto apps =
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(id);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(
      apps[0].activateWithOptions(platform::ApplicationActivateAllWindows));

  testing_support::killAndReap(pid);
  EXPECT_TRUE(runningPids(id).empty());
  EXPECT_FALSE(
      apps[0].activateWithOptions(platform::ApplicationActivateAllWindows));
}

// The query follows the processes it found last instead of walking /proc
// again. At each step of a process's life its answer is the full walk's:
// none yet, the first query, steady ones, a zombie, another process, and a
// process that execs another file under the same pid. A second instance
// started while the first runs shows only once the first has ended.
TEST(RunningApplicationsTest, FollowingTheKnownProcessAnswersAsAFullWalk) {
  TempDir dir;
  const std::string id = uniqueId("Followed");
  const std::string exe =
      makeBundle(dir.path() + "/Followed.app", id, TEST_HELPER_EXE);
  const auto pidsOf =
      [](const std::vector<platform::RunningApplication>& apps) {
        std::vector<int> pids;
        for (const auto& app : apps) {
          pids.push_back(app.processIdentifier());
        }
        std::sort(pids.begin(), pids.end());
        return pids;
      };
  const auto answer = [&] {
    return pidsOf(
        platform::RunningApplication::runningApplicationsWithBundleIdentifier(
            id));
  };
  const auto walk = [&] {
    return pidsOf(platform::linux_backend::applicationsByFullWalk(id));
  };
  const auto await = [&](const std::vector<int>& pids) {
    return waitUntil([&] { return walk() == pids; }, 5s);
  };

  EXPECT_TRUE(answer().empty());
  const pid_t first =
      spawn({exe, "exec-when", dir.path() + "/exec", "/bin/sleep", "600"});
  ASSERT_TRUE(await({first}));
  for (int steady = 0; steady < 3; ++steady) {
    EXPECT_EQ(answer(), std::vector<int>{first});
  }
  // A second instance: the first is still followed.
  const pid_t second = spawn({exe, "sleep"});
  ASSERT_TRUE(await({std::min(first, second), std::max(first, second)}));
  EXPECT_EQ(answer(), std::vector<int>{first});

  // The first becomes /bin/sleep under its pid: the next answer walks.
  writeFile(dir.path() + "/exec", "");
  ASSERT_TRUE(await({second}));
  EXPECT_EQ(answer(), std::vector<int>{second});

  // Killed and not yet reaped, the second is a zombie: none runs.
  kill(second, SIGKILL);
  ASSERT_TRUE(await({}));
  EXPECT_TRUE(answer().empty());
  waitForExit(second, 5s);

  const pid_t third = spawn({exe, "sleep"});
  ASSERT_TRUE(await({third}));
  EXPECT_EQ(answer(), std::vector<int>{third});
  EXPECT_EQ(answer(), walk());
  killAndReap(first);
  killAndReap(third);
}

TEST(RunningApplicationsTest, AZombieIsNotRunning) {
  TempDir dir;
  const auto [id, exe, pid] = startFromBundle(dir, "Zombie");
  ASSERT_FALSE(HasFailure()) << "the process was never seen running";
  kill(pid, SIGKILL);  // not reaped yet: a zombie until waitpid
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !testing_support::isAlive(pid); }, 5s));
  EXPECT_TRUE(runningPids(id).empty());
  testing_support::killAndReap(pid);
}

TEST(RunningApplicationsTest, ADeletedExecutableStillCountsByItsPath) {
  TempDir dir;
  const auto [id, exe, pid] = startFromBundle(dir, "Deleted");
  ASSERT_FALSE(HasFailure()) << "the process was never seen running";
  std::filesystem::remove(exe);
  EXPECT_EQ(runningPids(id), std::vector<int>{pid});
  testing_support::killAndReap(pid);
}

// As on macOS, a process keeps the identity it was started with: a later
// change of its bundle's Info.plist changes only the processes started after.
TEST(RunningApplicationsTest, AProcessKeepsTheIdentityItStartedWith) {
  TempDir dir;
  const auto [before, exe, first] = startFromBundle(dir, "Renamed");
  ASSERT_FALSE(HasFailure()) << "the process was never seen running";
  const std::string after = uniqueId("renamed.later");
  testing_support::writeInfoPlist(dir.path() + "/Renamed.app", after, "App");
  EXPECT_EQ(runningPids(before), std::vector<int>{first});
  EXPECT_TRUE(runningPids(after).empty());

  const pid_t second = testing_support::spawn({exe, "sleep"});
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !runningPids(after).empty(); }, 5s));
  EXPECT_EQ(runningPids(after), std::vector<int>{second});
  EXPECT_EQ(runningPids(before), std::vector<int>{first});
}

// A process reading a bundle's Info.plist for the backend is a copy of the
// program that started it; it is never one more instance of it, not even in
// the moment after it was started.
TEST(RunningApplicationsTest, AReadingProcessIsNeverAnInstance) {
  TempDir dir;
  const std::string id = uniqueId("reading");
  const std::string exe = testing_support::makeBundle(
      dir.path() + "/Reading.app", id, TEST_HELPER_EXE);
  const HeldHelpersEnd end(dir.path());
  const pid_t pid = testing_support::spawn({exe, "read-own-bundle"},
                                           {"QUORVANTIS_TEST_HOLD=reader"});
  // A reading process of it, held at its first moment.
  std::optional<pid_t> held;
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return (held = heldHelperUnder(dir.path())).has_value(); }, 5s));
  EXPECT_EQ(runningPids(id), std::vector<int>{pid});
  EXPECT_EQ(processesUnder(dir.path()), std::vector<pid_t>{pid});
  kill(*held, SIGKILL);  // a helper, which the folder's end leaves alone
  testing_support::killAndReap(pid);
}

// An application being launched is a fork of the program that opens it
// until it execs; it is never one more instance of that program. The fork
// is held between its fork and its exec.
TEST(RunningApplicationsTest, ALaunchingForkIsNeverAnInstance) {
  TempDir dir;
  const std::string id = uniqueId("launching");
  const std::string exe = testing_support::makeBundle(
      dir.path() + "/Launching.app", id, TEST_HELPER_EXE);
  testing_support::makeBundle(dir.path() + "/Opened.app", uniqueId("opened"),
                              TEST_HELPER_EXE);
  const HeldHelpersEnd end(dir.path());
  const pid_t pid =
      testing_support::spawn({exe, "open-forever", dir.path() + "/Opened.app"},
                             {"QUORVANTIS_TEST_HOLD=launcher"});
  std::optional<pid_t> held;
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return (held = heldHelperUnder(dir.path())).has_value(); }, 5s));
  EXPECT_EQ(runningPids(id), std::vector<int>{pid});
  kill(*held, SIGKILL);
  testing_support::killAndReap(pid);
}

// The same two rules, tried by brute force for a while: a scan after scan
// against helpers that come and go, for races the held tests cannot show.
// Labelled "stress": run once, in the ThreadSanitizer build, beside other
// tests, which keep the processor they need: these take what is left.
void yieldToOtherTests() { ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 10), 0); }

TEST(RunningApplicationsStressTest, AReadingProcessIsNeverAnInstance) {
  yieldToOtherTests();
  TempDir dir;
  const std::string id = uniqueId("reading");
  const std::string exe = testing_support::makeBundle(
      dir.path() + "/Reading.app", id, TEST_HELPER_EXE);
  const pid_t pid = testing_support::spawn({exe, "read-own-bundle"});
  ASSERT_TRUE(
      testing_support::waitUntil([&] { return !runningPids(id).empty(); }, 5s));
  const auto until = std::chrono::steady_clock::now() + kStressBudget;
  for (int scan = 0; std::chrono::steady_clock::now() < until; ++scan) {
    ASSERT_EQ(runningPids(id), std::vector<int>{pid}) << "scan " << scan;
    ASSERT_EQ(processesUnder(dir.path()), std::vector<pid_t>{pid})
        << "scan " << scan;
  }
  testing_support::killAndReap(pid);
}

TEST(RunningApplicationsStressTest, ALaunchingForkIsNeverAnInstance) {
  yieldToOtherTests();
  TempDir dir;
  const std::string id = uniqueId("launching");
  const std::string exe = testing_support::makeBundle(
      dir.path() + "/Launching.app", id, TEST_HELPER_EXE);
  // Each opening of this one starts a process anew: it ends at once.
  const std::string brief = testing_support::makeBundle(
      dir.path() + "/Brief.app", uniqueId("brief"), TEST_HELPER_EXE);
  testing_support::writeFile(brief, "#!/bin/sh\nexit 0\n");
  const pid_t pid =
      testing_support::spawn({exe, "open-forever", dir.path() + "/Brief.app"});
  ASSERT_TRUE(
      testing_support::waitUntil([&] { return !runningPids(id).empty(); }, 5s));
  const auto until = std::chrono::steady_clock::now() + kStressBudget;
  for (int scan = 0; std::chrono::steady_clock::now() < until; ++scan) {
    ASSERT_EQ(runningPids(id), std::vector<int>{pid}) << "scan " << scan;
  }
  testing_support::killAndReap(pid);
}

// A test that fails half-way still ends what it started: a process left
// running would hold the test runner's output open.
TEST(TestSupportTest, ATemporaryFolderEndsWhatRunsFromItWhenItGoes) {
  pid_t child = -1;
  std::optional<platform::RunningApplication> opened;
  std::string bundle;
  {
    TempDir dir;
    child = startFromBundle(dir, "Left").pid;
    bundle = dir.path() + "/Opened.app";
    testing_support::makeBundle(bundle, uniqueId("leftopen"), TEST_HELPER_EXE);
    opened = openAndWait(bundle).app;
    ASSERT_TRUE(opened);
  }
  EXPECT_FALSE(testing_support::isAlive(child));
  EXPECT_FALSE(testing_support::isAlive(opened->processIdentifier()));
  testing_support::killAndReap(child);
}

TEST(WorkspaceTest, OpensADetachedProcessAndNeverASecondOne) {
  TempDir dir;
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
  EXPECT_EQ(runningPids(id), std::vector<int>{pid});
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
  EXPECT_EQ(runningPids(id), std::vector<int>{pid});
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
