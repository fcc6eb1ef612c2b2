// The built agent as a separate process, deployed inside a real copy of the
// sample main application.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deployed_app.h"
#include "tests/support/stalled_mount.h"
#include "tests/support/test_bundles.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::kInterval;
using testing_support::kSlack;

class AgentEndToEndTest : public testing_support::DeployedAppTest {
 protected:
  void SetUp() override {
    deploy("Main.app", [](const std::string& app) {
      testing_support::copyTree(SAMPLE_MAIN_APP_BUNDLE, app);
    });
    log_ = root_.path() + "/main-app.log";
  }

  std::vector<std::string> environment() const override {
    std::vector<std::string> env = DeployedAppTest::environment();
    env.push_back("QUORVANTIS_SAMPLE_LOG=" + log_);
    return env;
  }

  void makeMainAppDieAtStart() {
    testing_support::makeFolders(mainApp_ + "/Contents/Resources");
    testing_support::writeFile(mainApp_ + "/Contents/Resources/dies-at-start",
                               "");
  }

  // Starts the agent as a child of the test, and waits until it listens for
  // the graceful quit, which it does before its start-up check.
  pid_t startAgent(const std::vector<std::string>& arguments = {},
                   const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> argv = {agentExe_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment();
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    const pid_t agent = testing_support::spawn(argv, env);
    const std::string socket =
        home_ + "/.distnote/" + std::to_string(agent) + "-0.sock";
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return testing_support::exists(socket); }, kSlack));
    return agent;
  }

  // Exit status of an agent started by this test, or -1 if still running.
  int waitForAgent(pid_t agent, std::chrono::milliseconds timeout) {
    return testing_support::waitForExit(agent, timeout);
  }

  void post(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {POST_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t poster = testing_support::spawn(argv, environment());
    ASSERT_EQ(testing_support::waitForExit(poster, kSlack), 0);
  }

  std::size_t mainAppStarts() const {
    return testing_support::startsLogged(log_);
  }

  // Kills the main application `running` and waits for the agent to open it
  // again; gives the new one's pid, or -1.
  pid_t killAndAwaitReturn(pid_t running) {
    kill(running, SIGKILL);
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return !testing_support::isAlive(running); }, kSlack));
    return waitForMainApp(kInterval + kSlack);
  }

  pid_t waitForMainApp(std::chrono::milliseconds timeout) {
    pid_t found = -1;
    testing_support::waitUntil(
        [&] {
          const auto pids = mainApps();
          found = pids.size() == 1 ? pids[0] : -1;
          return found != -1;
        },
        timeout);
    return found;
  }

  std::vector<std::string> socketsLeft() const {
    std::vector<std::string> names;
    if (fs::exists(home_ + "/.distnote")) {
      for (const auto& entry : fs::directory_iterator(home_ + "/.distnote")) {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  std::string log_;
};

TEST_F(AgentEndToEndTest, OpensAMissingMainAppAtStartAndAgainAfterAKill) {
  setFlag("TRUE\n");
  const auto started = std::chrono::steady_clock::now();
  const pid_t agent = startAgent();

  const pid_t first = waitForMainApp(kSlack);
  ASSERT_NE(first, -1) << "the start-up check opened nothing";
  EXPECT_LT(std::chrono::steady_clock::now() - started, kInterval);
  EXPECT_NE(testing_support::parentOf(first), agent);
  ASSERT_TRUE(
      testing_support::waitUntil([&] { return mainAppStarts() == 1; }, kSlack));

  const pid_t second = killAndAwaitReturn(first);
  ASSERT_NE(second, -1) << "the killed main application did not come back";
  EXPECT_NE(second, first);
  // Once it has said so, the main application is ready for SIGTERM.
  EXPECT_TRUE(
      testing_support::waitUntil([&] { return mainAppStarts() == 2; }, kSlack))
      << testing_support::readFile(log_);

  // The user quits the main application: it posts the graceful quit itself.
  kill(second, SIGINT);
  EXPECT_EQ(waitForAgent(agent, kSlack), 0);
  EXPECT_EQ(testing_support::readFile(flagFile_), "FALSE\n");
}

// A process of the user runs from a bundle on a mount that never answers
// (every check meets it): the agent still opens its main application, opens
// it again after a kill, and still ends on the graceful quit.
TEST_F(AgentEndToEndTest, AStalledMountStopsNeitherTheChecksNorTheQuit) {
#ifndef STALLED_MOUNT_EXE
  GTEST_SKIP() << "built without libfuse3, so no FUSE mount can be served";
#else
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "serving a FUSE mount needs root and /dev/fuse";
  }
  testing_support::StalledMount mount(root_.path(), STALLED_MOUNT_EXE,
                                      "/bin/sleep");
  if (!mount.mounted()) {
    GTEST_SKIP() << "this machine refused the FUSE mount";
  }
  testing_support::spawn({mount.executable(), "3600"});
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        return !testing_support::processesUnder(root_.path() + "/mnt").empty();
      },
      kSlack));
  setFlag("TRUE\n");
  // The stuck read is a process of its own: no thread of the agent waits for
  // it, so the agent exits (and a sanitizer build checks for leaks) as ever.
  const pid_t agent = startAgent();
  // The first check waits a bounded time for the stalled file, once.
  const pid_t first = waitForMainApp(kInterval + kSlack);
  ASSERT_NE(first, -1) << "the start-up check opened nothing";
  const pid_t second = killAndAwaitReturn(first);
  ASSERT_NE(second, -1) << "the killed main application did not come back";
  EXPECT_NE(second, first);
  post({GRACEFUL_QUIT_NAME});
  EXPECT_EQ(waitForAgent(agent, kSlack), 0);
#endif
}

TEST_F(AgentEndToEndTest, AMainAppThatDiesAtStartIsOpenedExactlyThreeTimes) {
  makeMainAppDieAtStart();
  setFlag("true");
  const pid_t agent = startAgent();
  ASSERT_TRUE(testing_support::waitUntil([&] { return mainAppStarts() == 3; },
                                         2 * kInterval + kSlack));
  // The fourth check, one interval after the third, gives up: once the
  // check after it has read the flag, the fourth has decided.
  testing_support::FlagOpens checks(flagFile_);
  ASSERT_TRUE(checks.await(2, 2 * kInterval + kSlack));
  EXPECT_EQ(mainAppStarts(), 3u);
  EXPECT_EQ(waitForAgent(agent, 0ms), -1) << "the agent must keep running";
}

TEST_F(AgentEndToEndTest, WithTheFlagOffNothingIsOpened) {
  setFlag("FALSE");
  testing_support::FlagOpens checks(flagFile_);
  const pid_t agent = startAgent();
  // The check at start, and the first of the timer.
  ASSERT_TRUE(checks.await(2, kInterval + kSlack));
  EXPECT_TRUE(mainApps().empty());
  EXPECT_EQ(mainAppStarts(), 0u);
  post({GRACEFUL_QUIT_NAME});
  EXPECT_EQ(waitForAgent(agent, kSlack), 0);
}

TEST_F(AgentEndToEndTest, GracefulQuitEndsTheAgentAndOtherNamesDoNot) {
  for (const bool withObject : {false, true}) {
    SCOPED_TRACE(withObject ? "with an object" : "without an object");
    setFlag("TRUE");
    const pid_t agent = startAgent();
    const pid_t mainApp = waitForMainApp(kSlack);
    ASSERT_NE(mainApp, -1);
    const std::size_t starts = withObject ? 2 : 1;
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return mainAppStarts() == starts; }, kSlack));

    post({std::string(MAIN_APP_BUNDLE_ID) + ".Quit"});
    post({std::string(GRACEFUL_QUIT_NAME) + "X"});
    EXPECT_EQ(waitForAgent(agent, 500ms), -1) << "another name ended it";

    if (withObject) {
      post({GRACEFUL_QUIT_NAME, "some object"});
    } else {
      post({GRACEFUL_QUIT_NAME});
    }
    EXPECT_EQ(waitForAgent(agent, kSlack), 0);

    // With the agent gone, a main application that dies stays down.
    kill(mainApp, SIGKILL);
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return mainApps().empty(); }, kSlack));
  }
  std::this_thread::sleep_for(kInterval + kSlack);
  EXPECT_TRUE(mainApps().empty());
  EXPECT_EQ(mainAppStarts(), 2u);
}

TEST_F(AgentEndToEndTest, CommandLineArgumentsChangeNothing) {
  setFlag("TRUE");
  const pid_t agent = startAgent({"--help", "-v", "FALSE", "/nowhere"});
  EXPECT_NE(waitForMainApp(kSlack), -1);
  post({GRACEFUL_QUIT_NAME});
  EXPECT_EQ(waitForAgent(agent, kSlack), 0);
}

TEST_F(AgentEndToEndTest, OneBroadcastEndsTwoAgents) {
  setFlag("FALSE");
  const pid_t first = startAgent();
  const pid_t second = startAgent();
  post({GRACEFUL_QUIT_NAME});
  EXPECT_EQ(waitForAgent(first, kSlack), 0);
  EXPECT_EQ(waitForAgent(second, kSlack), 0);
}

TEST_F(AgentEndToEndTest, WritesNothingIntoTheContainerAndLeavesNoSocket) {
  setFlag(" true ");
  std::map<std::string, fs::file_time_type> before;
  for (const auto& entry : fs::recursive_directory_iterator(container_)) {
    before[entry.path()] = fs::last_write_time(entry.path());
  }
  // No main application to open here: the agent only reads.
  fs::remove_all(mainApp_ + "/Contents/MacOS");
  testing_support::FlagOpens checks(flagFile_);
  const pid_t agent = startAgent();
  ASSERT_TRUE(checks.await(2, kInterval + kSlack));
  post({GRACEFUL_QUIT_NAME});
  ASSERT_EQ(waitForAgent(agent, kSlack), 0);

  std::map<std::string, fs::file_time_type> after;
  for (const auto& entry : fs::recursive_directory_iterator(container_)) {
    after[entry.path()] = fs::last_write_time(entry.path());
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(testing_support::readFile(flagFile_), " true ");
  EXPECT_TRUE(socketsLeft().empty());
}

}  // namespace
