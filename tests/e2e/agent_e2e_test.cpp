// The built agent as a separate process, deployed inside a real copy of the
// sample main application in a temporary folder with its own HOME and
// XDG_RUNTIME_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/macos_services.h"
#include "tests/integration/stalled_mount.h"
#include "tests/integration/test_bundles.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::TempDir;

// One check interval, and the slack a loaded machine may need on top.
constexpr auto kInterval = 5s;
constexpr auto kSlack = 2s;

class AgentEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent looks for its main application machine-wide; one already
    // running from elsewhere would make every relaunch here look needless.
    for (const auto& app :
         platform::RunningApplication::runningApplicationsWithBundleIdentifier(
             MAIN_APP_BUNDLE_ID)) {
      GTEST_FAIL() << "a main application with the identifier "
                   << MAIN_APP_BUNDLE_ID << " already runs as pid "
                   << app.processIdentifier() << "; end it first";
    }
    // The main applications the agent opens are handed to the nearest
    // subreaper; being it, the test collects them instead of leaving zombies
    // behind where init does not reap.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    home_ = root_.path() + "/home";
    runtime_ = root_.path() + "/run";
    mainApp_ = root_.path() + "/Applications/Main.app";
    log_ = root_.path() + "/main-app.log";
    testing_support::makeFolders(home_);
    testing_support::makeFolders(runtime_);
    chmod(runtime_.c_str(), 0700);
    testing_support::copyTree(SAMPLE_MAIN_APP_BUNDLE, mainApp_);
    agentBundle_ = mainApp_ + "/Contents/Library/LoginItems/" AGENT_NAME ".app";
    testing_support::copyTree(AGENT_BUNDLE, agentBundle_);
    container_ = home_ + "/Library/Group Containers/" + APP_GROUP_ID;
    flagFile_ = container_ +
                "/Library/Application Support/Quorvantis/"
                ".quorvantis.agent";
  }

  void TearDown() override {
    for (pid_t agent : agents_) {
      testing_support::killAndReap(agent);
    }
    for (pid_t pid : testing_support::processesUnder(root_.path())) {
      kill(pid, SIGKILL);
    }
    testing_support::waitUntil(
        [] {
          pid_t reaped;
          while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
          }
          return reaped < 0;  // no child left at all
        },
        kSlack);
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_,
            "XDG_CONFIG_HOME=" + home_ + "/.config",
            "QUORVANTIS_SAMPLE_LOG=" + log_};
  }

  void setFlag(const std::string& value) {
    testing_support::makeFolders(fs::path(flagFile_).parent_path());
    testing_support::writeFile(flagFile_, value);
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
    std::vector<std::string> argv = {agentBundle_ +
                                     "/Contents/MacOS/" AGENT_NAME};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment();
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    const pid_t agent = testing_support::spawn(argv, env);
    agents_.push_back(agent);
    const std::string socket =
        home_ + "/.distnote/" + std::to_string(agent) + "-0.sock";
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return testing_support::exists(socket); }, kSlack));
    return agent;
  }

  // Exit status of an agent started by this test, or -1 if still running.
  int waitForAgent(pid_t agent, std::chrono::milliseconds timeout) {
    const int status = testing_support::waitForExit(agent, timeout);
    if (status != -1) {
      std::erase(agents_, agent);
    }
    return status;
  }

  void post(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {POST_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t poster = testing_support::spawn(argv, environment());
    ASSERT_EQ(testing_support::waitForExit(poster, kSlack), 0);
  }

  std::vector<pid_t> mainAppProcesses() const {
    return testing_support::processesUnder(mainApp_ + "/Contents/MacOS");
  }

  std::size_t mainAppStarts() const {
    const std::string log = testing_support::readFile(log_);
    std::size_t count = 0;
    for (std::size_t at = log.find("] started"); at != std::string::npos;
         at = log.find("] started", at + 1)) {
      ++count;
    }
    return count;
  }

  pid_t waitForMainApp(std::chrono::milliseconds timeout) {
    pid_t found = -1;
    testing_support::waitUntil(
        [&] {
          const auto pids = mainAppProcesses();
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

  TempDir root_;
  std::string home_, runtime_, mainApp_, agentBundle_, log_, container_,
      flagFile_;
  std::vector<pid_t> agents_;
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

  kill(first, SIGKILL);
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !testing_support::isAlive(first); }, kSlack));
  const pid_t second = waitForMainApp(kInterval + kSlack);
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
  kill(first, SIGKILL);
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !testing_support::isAlive(first); }, kSlack));
  const pid_t second = waitForMainApp(kInterval + kSlack);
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
  // The fourth check, one interval after the third, gives up.
  std::this_thread::sleep_for(kInterval + kSlack);
  EXPECT_EQ(mainAppStarts(), 3u);
  EXPECT_EQ(waitForAgent(agent, 0ms), -1) << "the agent must keep running";
}

TEST_F(AgentEndToEndTest, WithTheFlagOffNothingIsOpened) {
  setFlag("FALSE");
  const pid_t agent = startAgent();
  std::this_thread::sleep_for(kInterval + kSlack);
  EXPECT_TRUE(mainAppProcesses().empty());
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
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return mainAppProcesses().empty(); }, kSlack));
  }
  std::this_thread::sleep_for(kInterval + kSlack);
  EXPECT_TRUE(mainAppProcesses().empty());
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
  const pid_t agent = startAgent();
  std::this_thread::sleep_for(kInterval + kSlack);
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
