// The fixture of the end-to-end tests: a main application bundle with the
// built agent embedded, in a temporary folder with its own HOME,
// XDG_RUNTIME_DIR and XDG_CONFIG_HOME; the agent, the kit's tool and the
// applications run as separate processes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "contract/agent_flag.h"
#include "platform/macos_services.h"
#include "tests/support/test_bundles.h"

namespace testing_support {

using namespace std::chrono_literals;

// One check interval of the agent (5 s, or the shorter grid of a test
// build), and the slack a loaded machine needs.
inline constexpr auto kInterval =
    std::chrono::seconds(static_cast<int>(agent_config::kCheckInterval));
inline constexpr auto kSlack = 3s;

// The opens of a flag file from the moment this is made: every check of an
// agent opens it once, so that a test can wait for checks to have run
// instead of sleeping a guessed time. (Writing the file opens it too.)
class FlagOpens {
 public:
  explicit FlagOpens(const std::string& flagFile)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(inotify_add_watch(fd_, flagFile.c_str(), IN_OPEN), 0) << flagFile;
  }
  ~FlagOpens() { close(fd_); }
  FlagOpens(const FlagOpens&) = delete;
  FlagOpens& operator=(const FlagOpens&) = delete;

  // Waits until `count` more opens have been seen; false when `timeout`
  // passed first.
  bool await(int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int seen = 0; seen < count;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 ||
          poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      alignas(inotify_event) char events[4096];
      const ssize_t length = read(fd_, events, sizeof events);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        seen += (event->mask & IN_OPEN) != 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return true;
  }

 private:
  int fd_;
};

// How many starts the sample main application has logged in `log`.
inline std::size_t startsLogged(const std::string& log) {
  const std::string text = exists(log) ? readFile(log) : std::string();
  std::size_t count = 0;
  for (std::size_t at = text.find("] started"); at != std::string::npos;
       at = text.find("] started", at + 1)) {
    ++count;
  }
  return count;
}

class DeployedAppTest : public ::testing::Test {
 protected:
  // Puts the main application at Applications/`appName` (`makeApp` makes
  // it there) with the built agent in its Contents/Library/LoginItems.
  void deploy(const std::string& appName,
              const std::function<void(const std::string& app)>& makeApp) {
    // Agents and main applications are found machine-wide by identifier:
    // one already running from elsewhere would answer for this test's.
    for (const auto& app :
         platform::RunningApplication::runningApplicationsWithBundleIdentifier(
             MAIN_APP_BUNDLE_ID)) {
      GTEST_FAIL() << "a main application with the identifier "
                   << MAIN_APP_BUNDLE_ID << " already runs as pid "
                   << app.processIdentifier() << "; end it first";
    }
    // Agents and the applications they open are handed to the nearest
    // subreaper; being it, the test collects them and their exit statuses.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    home_ = root_.path() + "/home";
    runtime_ = root_.path() + "/run";
    config_ = root_.path() + "/config";
    mainApp_ = root_.path() + "/Applications/" + appName;
    makeFolders(home_);
    makeFolders(runtime_);
    chmod(runtime_.c_str(), 0700);
    makeApp(mainApp_);
    agentBundle_ = mainApp_ + "/Contents/Library/LoginItems/" AGENT_NAME ".app";
    copyTree(AGENT_BUNDLE, agentBundle_);
    agentExe_ = agentBundle_ + "/Contents/MacOS/" AGENT_NAME;
    container_ = home_ + "/Library/Group Containers/" + APP_GROUP_ID;
    flagFile_ = agent_flag::pathInContainer(container_);
  }

  void TearDown() override {
    endProcessesUnder(root_.path());
    waitUntil(
        [] {
          while (waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          return waitpid(-1, nullptr, WNOHANG) < 0;  // no child left at all
        },
        kSlack);
  }

  virtual std::vector<std::string> environment() const {
    return {"HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_,
            "XDG_CONFIG_HOME=" + config_};
  }

  void setFlag(const std::string& value) {
    makeFolders(std::filesystem::path(flagFile_).parent_path());
    writeFile(flagFile_, value);
  }

  std::vector<pid_t> agents() const { return processesUnder(agentBundle_); }
  std::vector<pid_t> mainApps() const {
    return processesUnder(mainApp_ + "/Contents/MacOS");
  }

  TempDir root_;
  std::string home_, runtime_, config_, mainApp_, agentBundle_, agentExe_,
      container_, flagFile_;
};

}  // namespace testing_support
