// The fixture of the end-to-end tests: a main application bundle with the
// built agent embedded, in a temporary folder with its own HOME,
// XDG_RUNTIME_DIR and XDG_CONFIG_HOME; the agent, the kit's tool and the
// applications run as separate processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent_flag.h"
#include "platform/macos_services.h"
#include "tests/integration/test_bundles.h"

namespace testing_support {

using namespace std::chrono_literals;

// One check interval of the agent, and the slack a loaded machine needs.
inline constexpr auto kInterval = 5s;
inline constexpr auto kSlack = 3s;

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
