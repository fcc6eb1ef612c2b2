// Bundles on file systems that answer slowly or never, served by a FUSE
// server of the tests' own: other programs' files must cost the scan and the
// launcher nothing they need.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/keepalive_platform.h"
#include "kit/settings.h"
#include "platform/linux/running_applications.h"
#include "platform/macos_services.h"
#include "tests/platform/linux/platform_helpers.h"
#include "tests/support/stalled_mount.h"
#include "tests/support/test_bundles.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Why no FUSE mount can be served here, or nothing when one can.
std::optional<std::string> whyNoFuse() {
#ifndef STALLED_MOUNT_EXE
  return "built without libfuse3, so no FUSE mount can be served";
#else
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    return "serving a FUSE mount needs root and /dev/fuse";
  }
  return std::nullopt;
#endif
}

#ifdef STALLED_MOUNT_EXE
constexpr char kServer[] = STALLED_MOUNT_EXE;
#else
constexpr char kServer[] = "";
#endif

#define SKIP_WITHOUT_FUSE()           \
  if (const auto why = whyNoFuse()) { \
    GTEST_SKIP() << *why;             \
  }
#define SKIP_UNLESS_MOUNTED(mount)                         \
  if (!(mount).mounted()) {                                \
    GTEST_SKIP() << "this machine refused the FUSE mount"; \
  }

// The file-reading processes of this program stuck on a stalled mount that
// have not ended: reads of it that have not returned, as its server wrote
// their pids to `stuckOpens`. Only this program's (a reader is a fork of
// the program that reads) and only that mount's: another test run's scans
// on the machine may be stuck on this mount, or on mounts of their own.
std::size_t readsUnderWay(const std::string& stuckOpens) {
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe");
  std::set<pid_t> pids;
  std::istringstream lines(readFile(stuckOpens));
  for (std::string line; std::getline(lines, line);) {
    pids.insert(static_cast<pid_t>(std::atoi(line.c_str())));
  }
  std::size_t count = 0;
  for (const pid_t pid : pids) {
    const auto status = platform::linux_backend::readProcessStatus(pid);
    const std::string folder = "/proc/" + std::to_string(pid);
    std::error_code error;
    count += status && status->state != 'Z' &&
             readFile(folder + "/comm") ==
                 std::string(platform::linux_backend::kFileReaderName) + "\n" &&
             std::filesystem::read_symlink(folder + "/exe", error) == self;
  }
  return count;
}

// The reading processes left zombies among this process's children.
std::size_t zombieReaders() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = std::stoi(name);
    const auto status = platform::linux_backend::readProcessStatus(pid);
    count += status && status->state == 'Z' && parentOf(pid) == getpid() &&
             readFile(entry.path() / "comm") ==
                 std::string(platform::linux_backend::kFileReaderName) + "\n";
  }
  return count;
}

// Runs the running-applications query for `bundleId` on a thread of its own
// and gives its pids, or none when it has not come back within `limit`; a
// query stuck for good is left behind, to be freed with the mount.
std::optional<std::vector<int>> queryWithin(const std::string& bundleId,
                                            std::chrono::seconds limit) {
  auto result = std::make_shared<std::promise<std::vector<int>>>();
  std::future<std::vector<int>> future = result->get_future();
  std::thread query(
      [bundleId, result] { result->set_value(runningPids(bundleId)); });
  if (future.wait_for(limit) != std::future_status::ready) {
    query.detach();
    return std::nullopt;
  }
  query.join();
  return future.get();
}

// Starts a process from each of the mount's bundles and waits until all run.
void runFromEach(const StalledMount& mount, int count, const TempDir& dir) {
  for (int i = 0; i < count; ++i) {
    spawn({mount.executable(i), "sleep"});
  }
  ASSERT_TRUE(waitUntil(
      [&] { return processesUnder(dir.path() + "/mnt").size() == count + 0u; },
      10s));
}

TEST(StalledMountTest, AScanGoesOnPastABundleWhoseFileSystemNeverAnswers) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  StalledMount mount(dir.path(), kServer, TEST_HELPER_EXE);
  SKIP_UNLESS_MOUNTED(mount);
  const std::string id = uniqueId("besidestalled");
  const std::string honest =
      makeBundle(dir.path() + "/Honest.app", id, TEST_HELPER_EXE);
  runFromEach(mount, 1, dir);
  const pid_t running = spawn({honest, "sleep"});

  // Every query comes back and finds the honest bundle; the read that is
  // stuck is never started again, so it stays the only one under way.
  for (int round = 0; round < 3; ++round) {
    const auto pids = queryWithin(id, 20s);
    ASSERT_TRUE(pids.has_value()) << "query " << round << " never came back";
    EXPECT_EQ(*pids, std::vector<int>{running});
    EXPECT_EQ(readsUnderWay(mount.stuckOpens()), 1u) << "after query " << round;
  }
}

// However many files are stuck, the others are still judged: stuck reads
// hold no place that honest bundles need.
TEST(StalledMountTest, NineStuckBundlesBlindTheScanToNoOther) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  constexpr int kStuck = 9;
  StalledMount mount(dir.path(), kServer, TEST_HELPER_EXE, kStuck);
  SKIP_UNLESS_MOUNTED(mount);
  runFromEach(mount, kStuck, dir);
  ASSERT_TRUE(queryWithin(uniqueId("nothing"), 20s).has_value());

  for (int round = 0; round < 3; ++round) {
    const std::string id = uniqueId("afterstuck" + std::to_string(round));
    const pid_t honest = spawn(
        {makeBundle(dir.path() + "/Honest" + std::to_string(round) + ".app", id,
                    TEST_HELPER_EXE),
         "sleep"});
    ASSERT_TRUE(waitUntil(
        [&] {
          return processesUnder(dir.path()).size() == kStuck + round + 1u;
        },
        5s));
    const auto pids = queryWithin(id, 20s);
    ASSERT_TRUE(pids.has_value()) << "query " << round << " never came back";
    EXPECT_EQ(*pids, std::vector<int>{honest}) << "round " << round;
  }
  EXPECT_EQ(readsUnderWay(mount.stuckOpens()),
            static_cast<std::size_t>(kStuck));
}

// Eight bundles whose every look-up takes three seconds run beside a main
// application that the user started (so no workspace recorded it). Opening
// the main application then finds it running: its own Info.plist is judged
// without waiting behind the slow ones, and no second instance starts.
TEST(StalledMountTest, SlowBundlesNeitherHideAnApplicationNorStartItTwice) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  constexpr int kSlow = 8;
  StalledMount mount(dir.path(), kServer, TEST_HELPER_EXE, kSlow, 3000);
  SKIP_UNLESS_MOUNTED(mount);
  runFromEach(mount, kSlow, dir);
  const std::string id = uniqueId("besideslow");
  const std::string bundle = dir.path() + "/Main.app";
  const pid_t main = spawn({makeBundle(bundle, id, TEST_HELPER_EXE), "sleep"});
  ASSERT_TRUE(
      waitUntil([&] { return processesUnder(bundle).size() == 1u; }, 5s));

  const OpenResult opened = openAndWait(bundle);
  ASSERT_TRUE(opened.app) << opened.error->localizedDescription;
  EXPECT_EQ(opened.app->processIdentifier(), main);
  EXPECT_EQ(processesUnder(bundle), std::vector<pid_t>{main});
  EXPECT_EQ(queryWithin(id, 20s), std::vector<int>{main});
}

// A read that sticks while the launcher holds its lock (the scan under the
// lock meets a process from a dead mount for the first time) keeps none of
// the launcher's descriptors: the next launch takes the lock at once.
TEST(StalledMountTest, AStuckReadKeepsNoLockOfTheLauncher) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  StalledMount mount(dir.path(), kServer, TEST_HELPER_EXE);
  SKIP_UNLESS_MOUNTED(mount);
  const std::string bundle = dir.path() + "/Open.app";
  makeBundle(bundle, uniqueId("openbesidestuck"), TEST_HELPER_EXE);
  runFromEach(mount, 1, dir);

  const OpenResult first = openAndWait(bundle);
  ASSERT_TRUE(first.app) << first.error->localizedDescription;
  kill(first.app->processIdentifier(), SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return processesUnder(bundle).empty(); }, 5s));

  const OpenResult second = openAndWait(bundle);
  ASSERT_TRUE(second.app) << second.error->localizedDescription;
  EXPECT_NE(second.app->processIdentifier(), first.app->processIdentifier());
  EXPECT_EQ(readsUnderWay(mount.stuckOpens()), 1u);
}

// Reads abandoned on a mount that stops answering end when the mount goes;
// none of them is left a zombie of the process that started them, even
// though nothing reads again.
TEST(StalledMountTest, NoAbandonedReaderIsLeftAZombie) {
  SKIP_WITHOUT_FUSE();
  constexpr int kStuck = 12;
  TempDir dir;
  std::optional<StalledMount> mount;
  mount.emplace(dir.path(), kServer, TEST_HELPER_EXE, kStuck);
  SKIP_UNLESS_MOUNTED(*mount);
  runFromEach(*mount, kStuck, dir);
  ASSERT_TRUE(queryWithin(uniqueId("nothing"), 20s).has_value());
  const std::string stuckOpens = mount->stuckOpens();
  ASSERT_EQ(readsUnderWay(stuckOpens), static_cast<std::size_t>(kStuck));
  // The test's own processes from the mount, ended and collected.
  for (const pid_t pid : processesUnder(dir.path() + "/mnt")) {
    killAndReap(pid);
  }
  mount.reset();  // the server ends: every stuck read fails and ends
  EXPECT_TRUE(waitUntil([&] { return readsUnderWay(stuckOpens) == 0; }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(zombieReaders(), 0u);
}

// A start of the agent that outlasts the kit's wait fails the registration,
// which puts the entry back; when the launch completes later, the agent it
// started is ended at once: nothing runs on behalf of a registration that
// was reported as failed, and nothing is written into the returned call.
TEST(StalledMountTest, ALateStartOfTheAgentIsEndedNotCounted) {
  SKIP_WITHOUT_FUSE();
  // The launch's process leaves its parent at once; it comes back to this
  // one when it ends, which shows how.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir dir;
  // Each look-up of the executable takes 1 s, and a launch makes six: it
  // ends well past the kit's wait for the start, shortened here to 1 s.
  StalledMount mount(dir.path(), kServer, TEST_HELPER_EXE, 1, 1000, true);
  SKIP_UNLESS_MOUNTED(mount);
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() + "/config").c_str());
  keepalive::Agent agent;
  agent.bundlePath = mount.bundle(0);
  agent.executablePath = mount.executable(0);
  agent.bundleId = mount.identifier(0);
  keepalive::settings::setStartWait(1s);
  const std::string entry =
      dir.path() + "/config/autostart/" + agent.bundleId + ".desktop";

  const std::string error = keepalive::system::registerLoginItem(agent).message;
  EXPECT_NE(error.find("did not start within"), std::string::npos) << error;
  EXPECT_FALSE(exists(entry));
  // The agent the launch starts later is ended at once.
  EXPECT_TRUE(waitUntil(
      [&] {
        int status = 0;
        while (waitpid(-1, &status, WNOHANG) > 0) {
          if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) {
            return true;
          }
        }
        return false;
      },
      30s));
  EXPECT_TRUE(processesUnder(dir.path() + "/mnt").empty());
}

}  // namespace
