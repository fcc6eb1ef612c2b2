// quorvantis-keepalive run as a program, as an installer or a script would,
// against a real main application bundle with the built agent embedded, in a
// temporary folder with its own HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/linux/desktop_entry.h"
#include "tests/support/deployed_app.h"
#include "tests/support/stalled_mount.h"
#include "tests/support/test_bundles.h"

namespace {

using namespace std::chrono_literals;
using testing_support::kInterval;
using testing_support::kSlack;

struct ToolRun {
  int exitStatus;
  std::string output;
};

class KeepAliveTest : public testing_support::DeployedAppTest {
 protected:
  void SetUp() override {
    deploy("My Editor.app", [&](const std::string& app) {
      mainExe_ =
          testing_support::makeBundle(app, MAIN_APP_BUNDLE_ID, TEST_HELPER_EXE);
    });
    entry_ = config_ + "/autostart/" + AGENT_BUNDLE_ID + ".desktop";
  }

  // Runs the tool; with `limitSeconds`, it is killed if it runs longer.
  ToolRun tool(const std::vector<std::string>& arguments,
               const std::vector<std::string>& extraEnvironment = {},
               int limitSeconds = 0) const {
    std::vector<std::string> argv;
    if (limitSeconds > 0) {
      argv = {"/usr/bin/timeout", "-s", "KILL", std::to_string(limitSeconds)};
    }
    argv.push_back(KEEPALIVE_TOOL);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The extra variables take the place of the test's own of that name.
    std::vector<std::string> env = extraEnvironment;
    for (const std::string& variable : environment()) {
      const std::string name = variable.substr(0, variable.find('='));
      if (std::none_of(env.begin(), env.end(), [&](const std::string& extra) {
            return extra.starts_with(name + "=");
          })) {
        env.push_back(variable);
      }
    }
    ToolRun run{};
    run.output = testing_support::runAndCapture(argv, env, &run.exitStatus);
    return run;
  }

  nlohmann::json status() const {
    const ToolRun run = tool({"--json", "--app", mainApp_, "status"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    return nlohmann::json::parse(run.output, nullptr, false);
  }

  // The exit status of a process that was handed to this test, or -1 when
  // it did not end within `timeout`.
  static int exitStatusOf(pid_t pid, std::chrono::milliseconds timeout) {
    return testing_support::waitForExit(pid, timeout);
  }

  // The sample main application at `app`, with the built agent embedded,
  // switched on by the kit with `environment` added (the agent and the
  // application it opens inherit it), logging to `log`: the pid of its
  // first start, once the agent has opened it, or -1.
  pid_t enableTheSample(const std::string& app, const std::string& log,
                        std::vector<std::string> environment = {}) const {
    testing_support::copyTree(SAMPLE_MAIN_APP_BUNDLE, app);
    testing_support::copyTree(
        AGENT_BUNDLE, app + "/Contents/Library/LoginItems/" AGENT_NAME ".app");
    environment.push_back("QUORVANTIS_SAMPLE_LOG=" + log);
    const ToolRun run = tool({"--app", app, "enable"}, environment);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    if (!testing_support::waitUntil(
            [&] { return testing_support::startsLogged(log) == 1; },
            kInterval + kSlack)) {
      return -1;
    }
    const std::vector<pid_t> sample =
        testing_support::processesUnder(app + "/Contents/MacOS");
    return sample.size() == 1 ? sample.front() : -1;
  }

  std::string mainExe_, entry_;
};

TEST_F(KeepAliveTest, EnablePauseLoginEnableDisable) {
  testing_support::spawn({mainExe_, "sleep"});
  ASSERT_TRUE(testing_support::waitUntil([&] { return mainApps().size() == 1; },
                                         kSlack));

  // enable: flag TRUE, an autostart entry that runs the embedded agent,
  // the agent running.
  ToolRun run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(testing_support::readFile(flagFile_), "TRUE\n");
  const std::string entry = testing_support::readFile(entry_);
  const auto exec = keepalive::desktop_entry::value(entry, "Exec");
  ASSERT_TRUE(exec) << entry;
  const auto arguments = keepalive::desktop_entry::execArguments(*exec);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, std::vector<std::string>{agentExe_});
  ASSERT_EQ(agents().size(), 1u);
  const pid_t firstAgent = agents().front();
  nlohmann::json now = status();
  EXPECT_EQ(now["flag"], "on");
  EXPECT_EQ(now["loginItem"], "enabled");
  EXPECT_EQ(now["agentRunning"], true);
  EXPECT_EQ(now["agentPids"], nlohmann::json::array({firstAgent}));
  EXPECT_EQ(now["mainAppRunning"], true);

  // The agent keeps the main application running.
  const pid_t killed = mainApps().front();
  kill(killed, SIGKILL);
  EXPECT_TRUE(testing_support::waitUntil(
      [&] {
        const auto running = mainApps();
        return running.size() == 1 && running.front() != killed;
      },
      kInterval + kSlack));

  // pause: the agent ends with status 0, the flag says FALSE, the entry
  // stays.
  run = tool({"--app", mainApp_, "pause"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(exitStatusOf(firstAgent, kSlack), 0);
  EXPECT_EQ(testing_support::readFile(flagFile_), "FALSE\n");
  EXPECT_TRUE(testing_support::exists(entry_));
  now = status();
  EXPECT_EQ(now["flag"], "off");
  EXPECT_EQ(now["loginItem"], "enabled");
  EXPECT_EQ(now["agentRunning"], false);

  // At the next login the session runs the entry's Exec: the agent runs,
  // and with the flag off it opens nothing.
  for (const pid_t app : mainApps()) {
    kill(app, SIGKILL);
  }
  ASSERT_TRUE(
      testing_support::waitUntil([&] { return mainApps().empty(); }, kSlack));
  testing_support::FlagOpens checks(flagFile_);
  const pid_t loginAgent = testing_support::spawn(*arguments, environment());
  ASSERT_TRUE(checks.await(2, kInterval + kSlack));
  EXPECT_EQ(agents(), std::vector<pid_t>{loginAgent});
  EXPECT_TRUE(mainApps().empty());
  now = status();
  EXPECT_EQ(now["agentPids"], nlohmann::json::array({loginAgent}));
  EXPECT_EQ(now["mainAppRunning"], false);

  // enable again: no second agent; the one running takes up the duty.
  run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(agents(), std::vector<pid_t>{loginAgent});
  now = status();
  EXPECT_EQ(now["flag"], "on");
  EXPECT_EQ(now["agentPids"], nlohmann::json::array({loginAgent}));
  EXPECT_TRUE(testing_support::waitUntil([&] { return mainApps().size() == 1; },
                                         kInterval + kSlack));

  // disable: the entry gone, the agent gone, the flag FALSE.
  run = tool({"--app", mainApp_, "disable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(exitStatusOf(loginAgent, kSlack), 0);
  EXPECT_FALSE(testing_support::exists(entry_));
  EXPECT_EQ(testing_support::readFile(flagFile_), "FALSE\n");
  now = status();
  EXPECT_EQ(now["flag"], "off");
  EXPECT_EQ(now["loginItem"], "notRegistered");
  EXPECT_EQ(now["agentRunning"], false);
}

// A main application whose first thread has ended (pthread_exit) runs on
// in its others, though the kernel shows that thread as a zombie with no
// executable: the agent opens no second instance, and status says it runs.
TEST_F(KeepAliveTest, AMainApplicationWhoseFirstThreadEndedStillRuns) {
  const pid_t app = testing_support::spawn({mainExe_, "end-first-thread"});
  const std::string stat = "/proc/" + std::to_string(app) + "/stat";
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        const std::string fields = testing_support::readFile(stat);
        const std::size_t close = fields.rfind(')');
        return close != std::string::npos && close + 2 < fields.size() &&
               fields[close + 2] == 'Z';
      },
      kSlack))
      << "the first thread did not end";
  ASSERT_EQ(mainApps(), std::vector<pid_t>{app});

  ToolRun run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  testing_support::FlagOpens checks(flagFile_);
  ASSERT_TRUE(checks.await(3, 3 * kInterval + kSlack)) << "three checks";
  EXPECT_EQ(mainApps(), std::vector<pid_t>{app}) << "a second instance";
  const nlohmann::json now = status();
  EXPECT_EQ(now["mainAppRunning"], true);
  EXPECT_EQ(now["mainAppPids"], nlohmann::json::array({app}));
  run = tool({"--app", mainApp_, "disable"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
}

// The user switches the autostart entry off by hand (Hidden=true, as a
// desktop's startup settings write it) while the agent the kit started
// runs: the next resume (the application's start) starts nothing and ends
// that agent, and the flag keeps the user's on for when the entry is on
// again.
TEST_F(KeepAliveTest, AnEntrySwitchedOffKeepsNoAgent) {
  ToolRun run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(agents().size(), 1u);
  const pid_t agent = agents().front();
  testing_support::writeFile(
      entry_, testing_support::readFile(entry_) + "Hidden=true\n");

  run = tool({"--app", mainApp_, "resume"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("switched off"), std::string::npos) << run.output;
  EXPECT_EQ(exitStatusOf(agent, kSlack), 0);
  EXPECT_TRUE(agents().empty());
  EXPECT_EQ(testing_support::readFile(flagFile_), "TRUE\n");
  const nlohmann::json now = status();
  EXPECT_EQ(now["loginItem"], "requiresApproval");
  EXPECT_EQ(now["agentRunning"], false);

  // Nothing starts it again while the entry is off.
  run = tool({"--app", mainApp_, "resume"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_TRUE(agents().empty());
}

// status --watch prints the state at once and one line at each change, in
// order, whoever makes it: the tool's enable and pause from another
// process (each seen whole, never half done), and the user removing the
// autostart entry by hand. SIGTERM ends it with status 0.
TEST_F(KeepAliveTest, StatusWatchPrintsEachChangeOnceInOrder) {
  const std::string out = root_.path() + "/watch.jsonl";
  const pid_t watcher = testing_support::spawn(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$OUT\"", KEEPALIVE_TOOL,
       "--json", "--app", mainApp_, "status", "--watch"},
      [&] {
        std::vector<std::string> env = environment();
        env.push_back("OUT=" + out);
        return env;
      }());
  const auto lines = [&] {
    std::vector<nlohmann::json> parsed;
    std::istringstream text(testing_support::readFile(out));
    for (std::string line; std::getline(text, line);) {
      parsed.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return parsed;
  };
  const auto awaitLines = [&](std::size_t count) {
    return testing_support::waitUntil([&] { return lines().size() >= count; },
                                      kSlack);
  };
  ASSERT_TRUE(awaitLines(1));
  EXPECT_EQ(lines()[0]["on"], false);
  EXPECT_EQ(lines()[0]["loginItem"], "notRegistered");

  ASSERT_EQ(tool({"--app", mainApp_, "enable"}).exitStatus, 0);
  ASSERT_TRUE(awaitLines(2));
  ASSERT_EQ(tool({"--app", mainApp_, "pause"}).exitStatus, 0);
  ASSERT_TRUE(awaitLines(3));
  ASSERT_EQ(unlink(entry_.c_str()), 0);
  ASSERT_TRUE(awaitLines(4));
  // Two more readings: nothing else changed.
  std::this_thread::sleep_for(2500ms);
  const std::vector<nlohmann::json> seen = lines();
  ASSERT_EQ(seen.size(), 4u);

  EXPECT_EQ(seen[1]["on"], true);
  EXPECT_EQ(seen[1]["flag"], "on");
  EXPECT_EQ(seen[1]["loginItem"], "enabled");
  EXPECT_EQ(seen[1]["agentRunning"], true);
  EXPECT_EQ(seen[1]["needsUserApproval"], false);
  EXPECT_EQ(seen[2]["on"], false);
  EXPECT_EQ(seen[2]["flag"], "off");
  EXPECT_EQ(seen[2]["loginItem"], "enabled");
  EXPECT_EQ(seen[2]["agentRunning"], false);
  EXPECT_EQ(seen[3]["loginItem"], "notRegistered");
  EXPECT_EQ(seen[3]["chosen"], false);

  kill(watcher, SIGTERM);
  EXPECT_EQ(exitStatusOf(watcher, kSlack), 0);
}

// Each line of status --watch says what status says, problems included: a
// path that is no application fails at once, as status does; a login item
// that cannot be read is an error on the line, with ok false and the code
// in JSON.
TEST_F(KeepAliveTest, StatusWatchSaysWhatStatusSays) {
  const ToolRun mistyped = tool(
      {"--app", root_.path() + "/Nothing.app", "status", "--watch"}, {}, 10);
  EXPECT_EQ(mistyped.exitStatus, 1) << mistyped.output;
  EXPECT_NE(mistyped.output.find("is not an application bundle"),
            std::string::npos)
      << mistyped.output;

  testing_support::makeFolders(entry_);  // a folder where the entry goes
  for (const bool json : {true, false}) {
    const std::string out =
        root_.path() + (json ? "/watch.jsonl" : "/watch.txt");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$OUT\"", KEEPALIVE_TOOL};
    if (json) {
      argv.push_back("--json");
    }
    for (const char* argument :
         {"--app", mainApp_.c_str(), "status", "--watch"}) {
      argv.push_back(argument);
    }
    std::vector<std::string> env = environment();
    env.push_back("OUT=" + out);
    const pid_t watcher = testing_support::spawn(argv, env);
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return testing_support::readFile(out).ends_with("\n"); },
        kSlack));
    const std::string line = testing_support::readFile(out);
    kill(watcher, SIGTERM);
    EXPECT_EQ(exitStatusOf(watcher, kSlack), 0);
    if (json) {
      const auto parsed = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << line;
      EXPECT_EQ(parsed["ok"], false) << line;
      EXPECT_EQ(parsed["code"], "loginItemRefused") << line;
      EXPECT_NE(parsed["error"].get<std::string>().find("cannot be read"),
                std::string::npos)
          << line;
    } else {
      EXPECT_NE(line.find("; error: the autostart entry "), std::string::npos)
          << line;
      EXPECT_NE(line.find("(loginItemRefused)"), std::string::npos) << line;
    }
  }
  std::filesystem::remove(entry_);
  const std::string out = root_.path() + "/healthy.out";
  std::vector<std::string> env = environment();
  env.push_back("OUT=" + out);
  const pid_t watcher = testing_support::spawn(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$OUT\"", KEEPALIVE_TOOL,
       "--json", "--app", mainApp_, "status", "--watch"},
      env);
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return testing_support::readFile(out).ends_with("\n"); }, kSlack));
  const auto healthy =
      nlohmann::json::parse(testing_support::readFile(out), nullptr, false);
  kill(watcher, SIGTERM);
  EXPECT_EQ(exitStatusOf(watcher, kSlack), 0);
  EXPECT_EQ(healthy["ok"], true);
  EXPECT_EQ(healthy["code"], "");
}

// With SIGPIPE ignored (as systemd's services have it), a watch whose
// reader has gone learns it from the next line it cannot write, and ends
// with status 1.
TEST_F(KeepAliveTest, StatusWatchEndsWhenItsReaderHasGone) {
  const std::string out = root_.path() + "/first.out";
  std::vector<std::string> env = environment();
  env.push_back("OUT=" + out);
  const pid_t pipeline = testing_support::spawn(
      {"/bin/bash", "-c",
       "trap '' PIPE; set -o pipefail; \"$0\" \"$@\" | head -n 1 > \"$OUT\"",
       KEEPALIVE_TOOL, "--app", mainApp_, "status", "--watch"},
      env);
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return testing_support::readFile(out).ends_with("\n"); }, kSlack));
  std::this_thread::sleep_for(200ms);  // head has gone
  ASSERT_EQ(tool({"--app", mainApp_, "enable"}).exitStatus, 0);
  EXPECT_EQ(exitStatusOf(pipeline, kSlack), 1);
}

TEST_F(KeepAliveTest, StatusOfABundleWithoutAgentSaysNotFound) {
  std::filesystem::remove_all(agentBundle_);
  const nlohmann::json now = status();
  EXPECT_EQ(now["loginItem"], "notFound");
  EXPECT_EQ(now["agentRunning"], false);

  const ToolRun notABundle =
      tool({"--app", root_.path() + "/Nothing.app", "status"});
  EXPECT_EQ(notABundle.exitStatus, 1);
  for (const std::vector<std::string>& usage :
       {std::vector<std::string>{"status"},
        std::vector<std::string>{"--app", mainApp_},
        std::vector<std::string>{"--app", mainApp_, "restart"}}) {
    EXPECT_EQ(tool(usage).exitStatus, 2);
  }
  EXPECT_EQ(tool({"--help"}).exitStatus, 0);
}

// Whatever lies where the autostart entry goes may be hostile. Every
// operation that reads it gives a clear error within its time, and changes
// nothing: not the entry, not the flag; no agent starts.
struct HostileEntry {
  const char* name;
  void (*make)(const std::string& entry);
};

void PrintTo(const HostileEntry& entry, std::ostream* out) {
  *out << entry.name;
}

class KeepAliveHostileEntryTest
    : public KeepAliveTest,
      public ::testing::WithParamInterface<HostileEntry> {};

// What lies at `path`: its type, and a regular file's bytes.
std::string snapshot(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return "nothing";
  }
  if (S_ISREG(info.st_mode) && info.st_size < 1024 * 1024) {
    return "file:" + testing_support::readFile(path);
  }
  return "mode " + std::to_string(info.st_mode & S_IFMT) + " size " +
         std::to_string(info.st_size);
}

TEST_P(KeepAliveHostileEntryTest, EveryOperationFailsClearlyAndChangesNothing) {
  testing_support::makeFolders(config_ + "/autostart");
  GetParam().make(entry_);
  const std::string before = snapshot(entry_);
  for (const char* operation : {"enable", "disable", "status"}) {
    SCOPED_TRACE(operation);
    // A kit that blocks on the entry is ended, and fails the test.
    const ToolRun run =
        tool({"--json", "--app", mainApp_, operation}, {}, /*limitSeconds=*/20);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    const auto json = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.output;
    EXPECT_EQ(json["ok"], false);
    EXPECT_EQ(json["code"], "loginItemRefused");
    EXPECT_NE(
        json["error"].get<std::string>().find("the autostart entry " + entry_),
        std::string::npos)
        << json["error"];
    EXPECT_EQ(snapshot(entry_), before);
    EXPECT_FALSE(testing_support::exists(flagFile_));
    EXPECT_TRUE(agents().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, KeepAliveHostileEntryTest,
    ::testing::Values(
        HostileEntry{"Fifo",
                     [](const std::string& entry) {
                       ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
                     }},
        HostileEntry{"LinkToDevZero",
                     [](const std::string& entry) {
                       ASSERT_EQ(symlink("/dev/zero", entry.c_str()), 0);
                     }},
        HostileEntry{"HugeSparseFile",
                     [](const std::string& entry) {
                       testing_support::writeFile(entry, "[Desktop Entry]\n");
                       ASSERT_EQ(truncate(entry.c_str(), 8LL << 30), 0);
                     }},
        HostileEntry{"Folder",
                     [](const std::string& entry) {
                       testing_support::makeFolders(entry);
                     }},
        HostileEntry{"NotUtf8",
                     [](const std::string& entry) {
                       testing_support::writeFile(
                           entry, "[Desktop Entry]\nName=\xff\xfe\nExec=x\n");
                     }},
        HostileEntry{"NoDesktopEntryGroup",
                     [](const std::string& entry) {
                       testing_support::writeFile(
                           entry, "[Other Group]\nType=Application\nExec=x\n");
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A registration whose agent cannot be started puts the entry back as it
// was, byte for byte, as well as the flag.
TEST_F(KeepAliveTest, AFailedStartPutsTheEntryBack) {
  // The agent's executable names an interpreter that does not exist, so
  // its start fails after the entry has been written.
  testing_support::writeFile(agentExe_, "#!/nonexistent/interpreter\n");
  chmod(agentExe_.c_str(), 0755);
  for (const bool hadEntry : {false, true}) {
    SCOPED_TRACE(hadEntry ? "an entry of an older place" : "no entry");
    const std::string older = keepalive::desktop_entry::autostartEntry(
        "Old", "/Applications/Old Place.app/Contents/MacOS/Agent");
    if (hadEntry) {
      testing_support::writeFile(entry_, older);
    }
    const ToolRun run = tool({"--app", mainApp_, "enable"});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_EQ(snapshot(entry_), hadEntry ? "file:" + older : "nothing");
    EXPECT_FALSE(testing_support::exists(flagFile_));
  }
}

// A pause run where the session's runtime folder is unknown (cron, su, a
// service) still reaches the agent started in the session.
TEST_F(KeepAliveTest, APauseFromAnotherEnvironmentEndsTheAgent) {
  ToolRun run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(agents().size(), 1u);
  const pid_t agent = agents().front();
  run = tool({"--app", mainApp_, "pause"}, {"XDG_RUNTIME_DIR="});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(exitStatusOf(agent, kSlack), 0);
}

// enable and pause from two processes at once, many times: whenever the
// pause came last (the flag says FALSE) and succeeded, no agent is left.
TEST_F(KeepAliveTest, NoAgentOutlivesASuccessfulPause) {
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t enabling = testing_support::spawn(
        {KEEPALIVE_TOOL, "--app", mainApp_, "enable"}, environment());
    const pid_t pausing = testing_support::spawn(
        {KEEPALIVE_TOOL, "--app", mainApp_, "pause"}, environment());
    EXPECT_EQ(exitStatusOf(enabling, 30s), 0);
    const int paused = exitStatusOf(pausing, 30s);
    if (paused == 0 && testing_support::readFile(flagFile_) == "FALSE\n") {
      EXPECT_EQ(agents(), std::vector<pid_t>{});
    }
    testing_support::endProcessesUnder(root_.path());
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

// A user's sessions with the sample main application, which resumes the
// keep-alive at start, pauses it on the user's quit (SIGINT) and leaves it
// on when the session ends (SIGTERM, as a logout sends every process of the
// session).
TEST_F(KeepAliveTest, ASessionsEndIsNotTheUsersQuit) {
  const std::string app = root_.path() + "/Applications/Sample.app";
  testing_support::copyTree(SAMPLE_MAIN_APP_BUNDLE, app);
  testing_support::copyTree(
      AGENT_BUNDLE, app + "/Contents/Library/LoginItems/" AGENT_NAME ".app");
  const auto sampleApps = [&] {
    return testing_support::processesUnder(app + "/Contents/MacOS");
  };
  const auto agentsOfIt = [&] {
    return testing_support::processesUnder(app + "/Contents/Library");
  };
  const auto reap = [] {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  };
  // The application logs a line once it has resumed the keep-alive at
  // start; the agent hands its environment on to it.
  const std::string log = root_.path() + "/sample.log";
  std::vector<std::string> env = environment();
  env.push_back("QUORVANTIS_SAMPLE_LOG=" + log);
  const auto startsLogged = [&](std::size_t count) {
    return testing_support::waitUntil(
        [&] { return testing_support::startsLogged(log) >= count; },
        kInterval + kSlack);
  };

  // The user switches keep-alive on: the agent starts and opens the
  // application, which resumes the keep-alive.
  ToolRun run = tool({"--app", app, "enable"}, {env.back()});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_TRUE(startsLogged(1));

  // Log out: the session's processes get SIGTERM. Keep-alive stays on.
  // (The agent first here: one that outlived the application by a moment
  // would open it again, as it should.)
  const auto terminateAll = [&](const auto& processes) {
    for (const pid_t pid : processes()) {
      kill(pid, SIGTERM);
    }
    return testing_support::waitUntil(
        [&] {
          reap();
          return processes().empty();
        },
        kSlack);
  };
  ASSERT_TRUE(terminateAll(agentsOfIt));
  ASSERT_TRUE(terminateAll(sampleApps));
  EXPECT_EQ(testing_support::readFile(flagFile_), "TRUE\n");

  // Log in: the session runs the entry's Exec, and the application is back.
  const auto exec = keepalive::desktop_entry::value(
      testing_support::readFile(entry_), "Exec");
  ASSERT_TRUE(exec);
  const auto login = keepalive::desktop_entry::execArguments(*exec);
  ASSERT_TRUE(login);
  testing_support::spawn(*login, env);
  ASSERT_TRUE(startsLogged(2));

  // The user quits: the application pauses, every agent ends.
  kill(sampleApps().front(), SIGINT);
  EXPECT_TRUE(testing_support::waitUntil(
      [&] {
        reap();
        return sampleApps().empty() && agentsOfIt().empty();
      },
      kSlack));
  EXPECT_EQ(testing_support::readFile(flagFile_), "FALSE\n");

  // The next login opens nothing.
  testing_support::FlagOpens checks(flagFile_);
  testing_support::spawn(*login, env);
  ASSERT_TRUE(checks.await(2, kInterval + kSlack));
  EXPECT_TRUE(sampleApps().empty());
  EXPECT_EQ(agentsOfIt().size(), 1u);

  // The user starts the application: it resumes the keep-alive, without
  // registering anew (the entry stays as it was).
  struct stat before {};
  ASSERT_EQ(stat(entry_.c_str(), &before), 0);
  testing_support::spawn({app + "/Contents/MacOS/SampleMainApp"}, env);
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return testing_support::readFile(flagFile_) == "TRUE\n"; },
      kSlack));
  EXPECT_EQ(agentsOfIt().size(), 1u);
  struct stat after {};
  ASSERT_EQ(stat(entry_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const ToolRun now = tool({"--json", "--app", app, "status"});
  EXPECT_EQ(nlohmann::json::parse(now.output, nullptr, false)["chosen"], true)
      << now.output;
}

// An update installed at another path, while the old copy's agent runs:
// the new copy's resume ends that agent and starts its own, and from then
// on a crash brings back the new version, not the old one.
TEST_F(KeepAliveTest, AnUpdateAtAnotherPathTakesOver) {
  const std::string oldApp = mainApp_;
  const std::string oldAgent = agentExe_;
  ToolRun run = tool({"--app", oldApp, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(agents().size(), 1u);
  const pid_t oldAgentPid = agents().front();
  ASSERT_TRUE(testing_support::waitUntil([&] { return mainApps().size() == 1; },
                                         kInterval + kSlack));

  const std::string newApp = root_.path() + "/Applications 2/My Editor.app";
  testing_support::makeFolders(root_.path() + "/Applications 2");
  testing_support::copyTree(oldApp, newApp);
  const auto runningFrom = [](const std::string& folder) {
    return testing_support::processesUnder(folder);
  };
  run = tool({"--app", newApp, "resume"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("an agent of another copy of the application "
                            "runs (pid " +
                            std::to_string(oldAgentPid) + " of " + oldApp),
            std::string::npos)
      << run.output;
  EXPECT_EQ(exitStatusOf(oldAgentPid, kSlack), 0);
  EXPECT_TRUE(runningFrom(oldApp + "/Contents/Library").empty());
  const std::vector<pid_t> newAgents =
      runningFrom(newApp + "/Contents/Library");
  ASSERT_EQ(newAgents.size(), 1u);
  const ToolRun described = tool({"--json", "--app", newApp, "status"});
  const auto json = nlohmann::json::parse(described.output, nullptr, false);
  ASSERT_EQ(json["agents"].size(), 1u) << described.output;
  EXPECT_EQ(json["agents"][0]["pid"], newAgents.front());
  EXPECT_EQ(json["agents"][0]["application"], newApp);

  // The old version's main application crashes, or quits: the new agent
  // opens the new version.
  for (const pid_t pid : mainApps()) {
    kill(pid, SIGKILL);
  }
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return runningFrom(newApp + "/Contents/MacOS").size() == 1; },
      kInterval + kSlack));
  EXPECT_TRUE(runningFrom(oldApp + "/Contents/MacOS").empty());
}

// A disable cut short at any step (the tool killed just before that
// step's system call on its file, as a crash or a power cut would end it) never
// reads as the user's choice of keep-alive: the next resume does not turn it
// on, but finishes the disable; and a disable after that succeeds.
TEST_F(KeepAliveTest, ADisableCutShortNeverReadsAsOn) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed: it cuts the tool short here";
  }
  const std::string mark =
      std::filesystem::path(flagFile_).parent_path().string() +
      "/.quorvantis.kit.disabling";
  struct Cut {
    const char* name;
    const char* call;  // the system call the tool is killed at
    std::string path;  // the file it acts on
    bool started;      // whether anything had changed before it
  };
  const Cut cuts[] = {
      {"before the mark of a disable under way", "rename", mark, false},
      {"before the flag says FALSE", "rename", flagFile_, true},
      {"before the autostart entry is removed", "unlink", entry_, true},
      {"before the mark is removed", "unlink", mark, true},
  };
  // Which invocation of its call each step is, from one whole disable
  // traced: counted so, the runtime's own calls (a sanitizer's) count too.
  ASSERT_EQ(tool({"--app", mainApp_, "enable"}).exitStatus, 0);
  const std::string trace = root_.path() + "/disable.trace";
  testing_support::runAndCapture(
      {"/usr/bin/strace", "-f", "-qq", "-s", "4096", "-o", trace, "-e",
       "trace=rename,unlink", KEEPALIVE_TOOL, "--app", mainApp_, "disable"},
      environment());
  const auto invocation = [&](const Cut& cut) {
    std::istringstream lines(testing_support::readFile(trace));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(std::string(cut.call) + "(") != std::string::npos) {
        ++seen;
        if (line.find("\"" + cut.path + "\"") != std::string::npos) {
          return seen;
        }
      }
    }
    return 0;
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const int nth = invocation(cut);
    ASSERT_GT(nth, 0) << testing_support::readFile(trace);
    ToolRun run = tool({"--app", mainApp_, "enable"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_EQ(agents().size(), 1u);

    const std::string call = cut.call;
    int cutStatus = 0;
    const std::string output = testing_support::runAndCapture(
        {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
         "trace=" + call, "-e",
         "inject=" + call +
             ":error=EIO:signal=KILL:when=" + std::to_string(nth),
         KEEPALIVE_TOOL, "--app", mainApp_, "disable"},
        environment(), &cutStatus);
    ASSERT_NE(cutStatus, 0) << "the disable was not cut short: " << output;
    EXPECT_EQ(testing_support::exists(mark), cut.started);

    run = tool({"--app", mainApp_, "resume"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    if (cut.started) {
      EXPECT_NE(run.output.find("a disable did not finish"), std::string::npos)
          << run.output;
      EXPECT_EQ(testing_support::readFile(flagFile_), "FALSE\n");
      EXPECT_FALSE(testing_support::exists(entry_));
      EXPECT_FALSE(testing_support::exists(mark));
      EXPECT_TRUE(agents().empty());
      EXPECT_EQ(status()["chosen"], false);
    } else {
      // Nothing had changed: keep-alive is on as it was.
      EXPECT_EQ(testing_support::readFile(flagFile_), "TRUE\n");
      EXPECT_EQ(status()["chosen"], true);
    }
    run = tool({"--app", mainApp_, "disable"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(agents().empty());
    EXPECT_FALSE(testing_support::exists(mark));
  }
}

// Readable output shows what is there: a flag file or a folder name from
// outside cannot act on the terminal or forge a line of the status.
TEST_F(KeepAliveTest, TextFromOutsideCannotForgeAStatusLine) {
  const std::string forgeries[] = {
      "\x1B]0;owned\x07\x1B[2K\rflag: on",
      "off\nflag: on (the agent's own reading)",
      "\xC2\x9B"
      "2J\xFF\xFE",
  };
  for (const std::string& text : forgeries) {
    SCOPED_TRACE(testing::PrintToString(text));
    setFlag(text);
    const ToolRun run = tool({"--app", mainApp_, "status"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(testing_support::unreadableIn(run.output), "") << run.output;
    EXPECT_EQ(run.output.find("\nflag: on"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.starts_with("flag: off (")) << run.output;
  }
}

// A session's end while the agent runs on (a log out that ends the main
// application before the agent, or one that is cancelled): the application
// tells the agent on its way out, and the agent opens nothing for the
// session-end wait, then opens it again as before.
TEST_F(KeepAliveTest, TheAgentOpensNothingWhileTheSessionEnds) {
  const std::string app = root_.path() + "/Applications/Sample.app";
  const std::string log = root_.path() + "/sample.log";
  const pid_t sample = enableTheSample(app, log);
  ASSERT_GT(sample, 0);

  testing_support::FlagOpens checks(flagFile_);
  kill(sample, SIGTERM);
  EXPECT_EQ(exitStatusOf(sample, kSlack), 0);
  const auto sessionEnded = std::chrono::steady_clock::now();
  // Two checks of the agent: a whole interval with the flag TRUE and the
  // application closed, and nothing opened.
  // (An application it opened would be running by then: its resume opens
  // the flag file only after the agent's check has opened it.)
  ASSERT_TRUE(checks.await(2, 2 * kInterval + kSlack));
  EXPECT_TRUE(testing_support::processesUnder(app + "/Contents/MacOS").empty());
  EXPECT_EQ(testing_support::readFile(flagFile_), "TRUE\n");
  EXPECT_EQ(testing_support::startsLogged(log), 1u)
      << testing_support::readFile(log);
  EXPECT_NE(testing_support::readFile(log).find(
                "the session's end told to the agent: " MAIN_APP_BUNDLE_ID
                ".SessionEnds"),
            std::string::npos)
      << testing_support::readFile(log);

  // The real wait (60 s) is for a real session; test builds with a shorter
  // one see the agent open the application again once it is over.
  const auto period =
      std::chrono::seconds(static_cast<int>(agent_config::kSessionEndPeriod));
  if (period > 10s) {
    return;
  }
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return testing_support::startsLogged(log) == 2; },
      period + kInterval + kSlack));
  EXPECT_GE(std::chrono::steady_clock::now() - sessionEnded, period - 1s);
}

// The system clock set while the session ends (a time server's correction
// after a wake; a dual-boot machine's hardware clock), forward an hour,
// then back a minute: the agent, its wall clock faked by libfaketime, still
// opens nothing for the session-end wait.
TEST_F(KeepAliveTest, AClockSetWhileTheSessionEndsOpensNothing) {
  if (std::string(FAKETIME_LIBRARY).empty()) {
    GTEST_SKIP() << "libfaketime is not installed (Debian: faketime)";
  }
#if defined(__SANITIZE_THREAD__)
  // libfaketime is not instrumented: ThreadSanitizer takes its reads of
  // the faked time (an sscanf into a stack buffer of its own) for a race
  // with whatever last used that stack address in another thread.
  GTEST_SKIP() << "libfaketime is not instrumented for ThreadSanitizer; the "
                  "plain and AddressSanitizer builds run this test";
#endif
  const std::string app = root_.path() + "/Applications/Sample.app";
  const std::string log = root_.path() + "/sample.log";
  const std::string clock = root_.path() + "/faked-clock";
  testing_support::writeFile(clock, "+0\n");
  // The wall clock alone, read from the file at every call; the clocks
  // since boot stay the system's.
  const char* sanitizerOptions = getenv("ASAN_OPTIONS");
  const pid_t sample = enableTheSample(
      app, log,
      {"LD_PRELOAD=" FAKETIME_LIBRARY, "FAKETIME_TIMESTAMP_FILE=" + clock,
       "FAKETIME_NO_CACHE=1", "DONT_FAKE_MONOTONIC=1",
       // libfaketime comes before the sanitizer's runtime.
       "ASAN_OPTIONS=verify_asan_link_order=0" +
           (sanitizerOptions ? ":" + std::string(sanitizerOptions)
                             : std::string())});
  ASSERT_GT(sample, 0);

  testing_support::FlagOpens checks(flagFile_);
  kill(sample, SIGTERM);
  EXPECT_EQ(exitStatusOf(sample, kSlack), 0);
  // Each step lasts one check of the agent, well within the wait.
  for (const char* step : {"+3600", "-60"}) {
    SCOPED_TRACE(std::string("the clock set ") + step + " s");
    testing_support::writeFile(clock, std::string(step) + "\n");
    ASSERT_TRUE(checks.await(1, kInterval + kSlack));
    EXPECT_TRUE(
        testing_support::processesUnder(app + "/Contents/MacOS").empty());
    EXPECT_EQ(testing_support::startsLogged(log), 1u)
        << testing_support::readFile(log);
  }
}

// `folder` bound read-only onto itself for as long as this lives, as a disk
// image or a translocated copy lies on macOS; `error` says why not.
struct ReadOnlyMount {
  explicit ReadOnlyMount(std::string folder) : folder(std::move(folder)) {
    if (mount(this->folder.c_str(), this->folder.c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
      error = std::strerror(errno);
      return;
    }
    mounted = true;
    if (mount(nullptr, this->folder.c_str(), nullptr,
              MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      error = std::strerror(errno);
    }
  }
  ~ReadOnlyMount() {
    if (mounted) {
      umount2(folder.c_str(), MNT_DETACH);
    }
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  std::string folder;
  std::string error;
  bool mounted = false;
};

// A home folder on a full disk: the user's quit and the switch off still
// take (switching off needs no free space), and enable fails clearly,
// changing nothing.
TEST_F(KeepAliveTest, SwitchingOffWorksOnAFullDisk) {
  if (mount("tmpfs", home_.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno)
                 << "): needs mount rights";
  }
  struct Unmount {
    std::string folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{home_};
  ToolRun run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(agents().size(), 1u);
  const pid_t agent = agents().front();
  // Fills the home folder's volume to its last byte.
  const auto fill = [&] {
    const int fd = open((home_ + "/filler").c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    while (write(fd, "x", 1) > 0) {
    }
    close(fd);
  };
  fill();

  run = tool({"--app", mainApp_, "pause"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("No space left on device"), std::string::npos)
      << run.output;
  EXPECT_EQ(exitStatusOf(agent, kSlack), 0);
  EXPECT_EQ(status()["flag"], "off");

  fill();  // whatever the agent's end freed
  run = tool({"--json", "--app", mainApp_, "enable"});
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  const auto json = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << run.output;
  EXPECT_EQ(json["code"], "flagFileUnusable");
  EXPECT_NE(json["error"].get<std::string>().find("No space left"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(status()["flag"], "off");
  EXPECT_TRUE(agents().empty());

  run = tool({"--app", mainApp_, "disable"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_FALSE(testing_support::exists(entry_));
}

// An application on a read-only volume registers nothing: enable fails
// with its own code, resume changes nothing, status says why; the flag,
// the autostart entry and the processes stay exactly as they were.
TEST_F(KeepAliveTest, AnApplicationOnAReadOnlyVolumeRegistersNothing) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a read-only bind mount needs root; this runs as uid "
                 << geteuid();
  }
  ReadOnlyMount readOnly(root_.path() + "/Applications");
  if (!readOnly.error.empty()) {
    GTEST_SKIP() << "cannot mount " << readOnly.folder
                 << " read-only here: " << readOnly.error;
  }
  // Registered before, from elsewhere: resume would start an agent.
  const std::string entry = keepalive::desktop_entry::autostartEntry(
      "Elsewhere", "/Applications/Elsewhere.app/Contents/MacOS/Agent");
  testing_support::makeFolders(config_ + "/autostart");
  testing_support::writeFile(entry_, entry);
  for (const char* flag : {"FALSE\n", "TRUE\n"}) {
    SCOPED_TRACE(flag);
    setFlag(flag);
    const ToolRun enabled = tool({"--json", "--app", mainApp_, "enable"});
    EXPECT_EQ(enabled.exitStatus, 1) << enabled.output;
    const auto json = nlohmann::json::parse(enabled.output, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << enabled.output;
    EXPECT_EQ(json["code"], "applicationNotInstalled");
    EXPECT_NE(json["advice"].get<std::string>().find("Applications folder"),
              std::string::npos)
        << enabled.output;

    const ToolRun resumed = tool({"--app", mainApp_, "resume"});
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("not installed: "), std::string::npos)
        << resumed.output;

    EXPECT_EQ(testing_support::readFile(flagFile_), flag);
    EXPECT_EQ(snapshot(entry_), "file:" + entry);
    EXPECT_TRUE(agents().empty());
    EXPECT_EQ(status()["installed"], false);
  }
}

// Moves the deployed application to `app` (a path below the test's root).
void relocate(std::string& mainApp, std::string& agentBundle,
              std::string& agentExe, const std::string& app) {
  testing_support::makeFolders(std::filesystem::path(app).parent_path());
  std::filesystem::rename(mainApp, app);
  mainApp = app;
  agentBundle = app + "/Contents/Library/LoginItems/" AGENT_NAME ".app";
  agentExe = agentBundle + "/Contents/MacOS/" AGENT_NAME;
}

// The first word of a unit's ExecStart= value as systemd reads it back:
// after the prefixes, a word in double quotes with its backslash escapes,
// or one up to white space.
std::string execStartProgram(std::string_view value) {
  while (!value.empty() && std::string_view(":-@+!").find(value.front()) !=
                               std::string_view::npos) {
    value.remove_prefix(1);
  }
  std::string word;
  const bool quoted = value.starts_with('"');
  for (std::size_t at = quoted ? 1 : 0; at < value.size(); ++at) {
    const char c = value[at];
    if (quoted ? c == '"' : (c == ' ' || c == '\t')) {
      break;
    }
    if (c == '\\' && at + 1 < value.size()) {
      const char next = value[++at];
      word += next == 't'   ? '\t'
              : next == 'n' ? '\n'
              : next == 'r' ? '\r'
                            : next;
    } else {
      word += c;
    }
  }
  return word;
}

// For every folder name, either the kit writes an autostart entry that
// real sessions start, running exactly this agent (systemd's xdg-autostart
// generator makes a unit of it, GLib's gio launches it, and
// desktop-file-validate accepts it), or enable refuses the path, naming the
// character, and writes nothing.
TEST_F(KeepAliveTest, EntriesThatRealSessionsStart) {
  const std::string generator =
      "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
  const bool haveGenerator = access(generator.c_str(), X_OK) == 0;
  const bool haveGio = access("/usr/bin/gio", X_OK) == 0;
  const bool haveValidator =
      access("/usr/bin/desktop-file-validate", X_OK) == 0;
  if (!haveGenerator || !haveGio || !haveValidator) {
    std::cout << "[ NOTE     ] not run here, missing:"
              << (haveGenerator ? "" : " systemd's xdg-autostart generator")
              << (haveGio ? "" : " gio (libglib2.0-bin)")
              << (haveValidator ? "" : " desktop-file-validate") << "\n";
  }
  struct Case {
    const char* folder;
    const char* refused;  // what the refusal names, or none
  };
  const Case cases[] = {
      {"plain", nullptr},
      {"with  two spaces", nullptr},
      {"\"double\" and 'single' quotes", nullptr},
      {"$HOME, `date` and ;", nullptr},
      {"50% off", "percent sign (%)"},
      {"back\\slash", "backslash (\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    relocate(mainApp_, agentBundle_, agentExe_,
             root_.path() + "/" + c.folder + "/My Editor.app");
    const std::string flagBefore = snapshot(flagFile_);
    ToolRun run = tool({"--json", "--app", mainApp_, "enable"});
    const auto json = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.output;
    if (c.refused != nullptr) {
      EXPECT_EQ(run.exitStatus, 1) << run.output;
      EXPECT_EQ(json["code"], "loginItemRefused");
      EXPECT_NE(json["error"].get<std::string>().find(c.refused),
                std::string::npos)
          << run.output;
      EXPECT_FALSE(testing_support::exists(entry_));
      EXPECT_EQ(snapshot(flagFile_), flagBefore);
      EXPECT_TRUE(agents().empty());
      continue;
    }
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const std::string entry = testing_support::readFile(entry_);
    const std::string copy = root_.path() + "/copy.desktop";
    testing_support::writeFile(copy, entry);
    run = tool({"--app", mainApp_, "disable"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    if (haveValidator) {
      int status = -1;
      const std::string said = testing_support::runAndCapture(
          {"/usr/bin/desktop-file-validate", copy}, {}, &status);
      EXPECT_EQ(status, 0) << said;
      EXPECT_EQ(said, "") << entry;
    }
    if (haveGenerator) {
      const std::string units = root_.path() + "/units";
      std::filesystem::remove_all(units);
      testing_support::makeFolders(units);
      testing_support::makeFolders(config_ + "/autostart");
      testing_support::writeFile(entry_, entry);
      testing_support::runAndCapture(
          {generator, units, units, units},
          {"XDG_CONFIG_HOME=" + config_, "XDG_CONFIG_DIRS=/nonexistent"});
      std::filesystem::remove(entry_);
      std::string program;
      for (const auto& unit : std::filesystem::directory_iterator(units)) {
        const std::string text = testing_support::readFile(unit.path());
        const std::size_t at = text.find("\nExecStart=");
        if (at != std::string::npos) {
          const std::size_t start = at + 11;
          program = execStartProgram(std::string_view(text).substr(
              start, text.find('\n', start) - start));
        }
      }
      EXPECT_EQ(program, agentExe_) << entry;
    }
    if (haveGio) {
      // Not captured: the agent it starts would hold the pipe open.
      EXPECT_EQ(
          exitStatusOf(testing_support::spawn({"/usr/bin/gio", "launch", copy},
                                              environment()),
                       kSlack),
          0);
      EXPECT_TRUE(testing_support::waitUntil(
          [&] { return agents().size() == 1; }, kSlack))
          << entry;
      run = tool({"--app", mainApp_, "disable"});
      EXPECT_EQ(run.exitStatus, 0) << run.output;
    }
  }
}

// A socket in the notification folder that another application's agent
// bound and never reads (stopped, say): its queue full.
int stoppedReceiver(const std::string& home) {
  const std::string folder = home + "/.distnote";
  testing_support::makeFolders(folder);
  chmod(folder.c_str(), 0700);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/other-application.sock";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  while (sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 1) {
  }
  close(sender);
  return fd;
}

// pause and disable are judged by this application's agents alone: another
// application's receiver that cannot be reached, or a notification folder
// that fails its checks, is noted; an agent of ours that is stopped is
// named by its pid, with advice.
TEST_F(KeepAliveTest, PauseIsJudgedByTheAgentsItMustEnd) {
  const int other = stoppedReceiver(home_);
  ToolRun run = tool({"--json", "--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(agents().size(), 1u);
  for (const char* operation : {"pause", "disable"}) {
    SCOPED_TRACE(operation);
    run = tool({"--json", "--app", mainApp_, operation});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("did not reach every receiver"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(agents().empty());
  }
  close(other);

  // A restored backup left the folder open to others: no agent runs, so
  // there is nothing to end.
  chmod((home_ + "/.distnote").c_str(), 0755);
  for (const char* operation : {"pause", "disable"}) {
    run = tool({"--app", mainApp_, operation});
    EXPECT_EQ(run.exitStatus, 0) << operation << ": " << run.output;
  }
  chmod((home_ + "/.distnote").c_str(), 0700);

  // Our own agent, stopped: named, for pause and disable alike.
  run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(agents().size(), 1u);
  const pid_t agent = agents().front();
  kill(agent, SIGSTOP);
  for (const char* operation : {"pause", "disable"}) {
    SCOPED_TRACE(operation);
    run = tool({"--json", "--app", mainApp_, operation});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    const auto json = nlohmann::json::parse(run.output, nullptr, false);
    EXPECT_EQ(json["code"], "broadcastFailed");
    EXPECT_NE(
        json["error"].get<std::string>().find("pid " + std::to_string(agent)),
        std::string::npos)
        << json["error"];
    EXPECT_NE(json["advice"].get<std::string>().find("stopped"),
              std::string::npos)
        << json["advice"];
  }
  kill(agent, SIGCONT);
  EXPECT_EQ(exitStatusOf(agent, kSlack), 0);
}

// A folder name that is not UTF-8 cannot be carried by an autostart entry:
// enable fails and changes nothing; an entry an earlier version wrote there
// anyway is still the kit's, which disable removes.
TEST_F(KeepAliveTest, AFolderNameThatIsNotUtf8NeverLocksKeepAliveOn) {
  relocate(mainApp_, agentBundle_, agentExe_,
           root_.path() + "/Caf\xe9 Apps/My Editor.app");
  ToolRun run = tool({"--json", "--app", mainApp_, "enable"});
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_NE(run.output.find("UTF-8"), std::string::npos) << run.output;
  EXPECT_FALSE(testing_support::exists(entry_));
  EXPECT_FALSE(testing_support::exists(flagFile_));
  EXPECT_TRUE(agents().empty());

  testing_support::makeFolders(config_ + "/autostart");
  testing_support::writeFile(
      entry_, keepalive::desktop_entry::autostartEntry("My Editor", agentExe_));
  EXPECT_EQ(status()["loginItem"], "enabled");
  run = tool({"--app", mainApp_, "disable"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_FALSE(testing_support::exists(entry_));
}

// The application is known by its canonical path (absolute, links
// resolved), whatever path the caller gives; and the login item by the
// agent's identifier, so the user's "on" survives an update that installs
// to another path.
TEST_F(KeepAliveTest, TheLoginItemFollowsTheApplicationWhateverThePath) {
  const std::string versions = root_.path() + "/opt";
  relocate(mainApp_, agentBundle_, agentExe_,
           versions + "/editor-1.0/My Editor.app");
  ASSERT_EQ(symlink((versions + "/editor-1.0").c_str(),
                    (versions + "/editor").c_str()),
            0);
  ToolRun run = tool({"--app", versions + "/editor/My Editor.app", "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const auto runs = [&] {
    const auto exec = keepalive::desktop_entry::value(
        testing_support::readFile(entry_), "Exec");
    return keepalive::desktop_entry::execArguments(exec.value_or(""))
        .value_or(std::vector<std::string>{});
  };
  EXPECT_EQ(runs(), std::vector<std::string>{agentExe_});
  for (const std::string& path :
       {mainApp_, versions + "/editor/./My Editor.app",
        versions + "/editor-1.0/../editor/My Editor.app/"}) {
    run = tool({"--json", "--app", path, "status"});
    EXPECT_EQ(nlohmann::json::parse(run.output, nullptr, false)["chosen"], true)
        << path << ": " << run.output;
  }
  run = tool({"--app", versions + "/editor/My Editor.app", "pause"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;

  // The update: 1.1 installed elsewhere, 1.0 removed, 1.1 started.
  const std::string old = mainApp_;
  testing_support::copyTree(old, versions + "/editor-1.1/My Editor.app");
  std::filesystem::remove_all(versions + "/editor-1.0");
  mainApp_ = versions + "/editor-1.1/My Editor.app";
  agentBundle_ = mainApp_ + "/Contents/Library/LoginItems/" AGENT_NAME ".app";
  agentExe_ = agentBundle_ + "/Contents/MacOS/" AGENT_NAME;
  // The entry still names 1.0's agent, which is gone: the session would
  // start nothing, so the item is lost, and says where it points.
  const std::string oldAgent =
      versions + "/editor-1.0/My Editor.app/Contents/Library/LoginItems/" +
      AGENT_NAME + ".app/Contents/MacOS/" + AGENT_NAME;
  const nlohmann::json before = status();
  EXPECT_EQ(before["loginItemLost"], true) << before.dump();
  EXPECT_EQ(before["on"], false);
  EXPECT_NE(before["loginItemDetail"].get<std::string>().find(oldAgent),
            std::string::npos)
      << before.dump();
  run = tool({"--app", mainApp_, "resume"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("another copy"), std::string::npos) << run.output;
  EXPECT_EQ(testing_support::readFile(flagFile_), "TRUE\n");
  EXPECT_EQ(runs(), std::vector<std::string>{agentExe_});
  EXPECT_EQ(agents().size(), 1u);
  EXPECT_EQ(status()["loginItemLost"], false);
}

// The application lies on a network volume whose server still serves its
// files but stops answering for the volume itself (statfs): status --watch
// reports, and SIGTERM ends it at once, reaped, with status 0. Nothing asks
// the volume: a thread stuck there in the kernel would keep the process
// from being reaped until the volume answers.
TEST_F(KeepAliveTest, AVolumeThatStopsAnsweringHoldsNoWatcher) {
#ifndef MIRROR_MOUNT_EXE
  GTEST_SKIP() << "built without libfuse3, so no FUSE mount can be served";
#else
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "serving a FUSE mount needs root and /dev/fuse";
  }
  const std::string source = root_.path() + "/served";
  testing_support::copyTree(mainApp_, source + "/My Editor.app");
  testing_support::MirrorMount mount(root_.path(), MIRROR_MOUNT_EXE, source);
  if (!mount.mounted()) {
    GTEST_SKIP() << "this machine refused the FUSE mount";
  }
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out =
        root_.path() + "/watch-" + std::to_string(signal) + ".txt";
    const pid_t watcher = testing_support::spawn(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$OUT\"", KEEPALIVE_TOOL,
         "--app", mount.path() + "/My Editor.app", "status", "--watch"},
        [&] {
          std::vector<std::string> env = environment();
          env.push_back("OUT=" + out);
          return env;
        }());
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return !testing_support::readFile(out).empty(); }, kSlack))
        << "no line from the watch";
    kill(watcher, signal);
    EXPECT_EQ(exitStatusOf(watcher, kSlack), 0) << "the watcher was held";
  }
  EXPECT_FALSE(testing_support::exists(mount.stuckAsking()))
      << "the volume was asked: "
      << testing_support::readFile(mount.stuckAsking());
#endif
}

// The user moves the running application (from Downloads to
// Applications): the entry names the agent at the old place, which no
// longer exists, so status says the item is lost, --watch says so with
// the path, and resume at the new place points the entry there.
TEST_F(KeepAliveTest, AnApplicationMovedWhileItRunsHasItsLoginItemLost) {
  relocate(mainApp_, agentBundle_, agentExe_,
           root_.path() + "/Downloads/My Editor.app");
  ToolRun run = tool({"--app", mainApp_, "enable"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(agents().size(), 1u);
  const std::string oldAgent = agentExe_;
  relocate(mainApp_, agentBundle_, agentExe_,
           root_.path() + "/Applications/My Editor.app");

  nlohmann::json now = status();
  EXPECT_EQ(now["loginItemLost"], true) << now.dump();
  EXPECT_EQ(now["loginItem"], "notFound");
  EXPECT_EQ(now["on"], false);
  EXPECT_NE(now["loginItemDetail"].get<std::string>().find(oldAgent),
            std::string::npos)
      << now.dump();
  const std::string watched = root_.path() + "/watch.txt";
  const pid_t watch = testing_support::spawn(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$OUT\"", KEEPALIVE_TOOL,
       "--app", mainApp_, "status", "--watch"},
      [&] {
        std::vector<std::string> env = environment();
        env.push_back("OUT=" + watched);
        return env;
      }());
  EXPECT_TRUE(testing_support::waitUntil(
      [&] {
        return testing_support::readFile(watched).find("login item lost (") !=
               std::string::npos;
      },
      kSlack))
      << testing_support::readFile(watched);
  kill(watch, SIGTERM);
  EXPECT_EQ(exitStatusOf(watch, kSlack), 0);

  run = tool({"--app", mainApp_, "resume"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  now = status();
  EXPECT_EQ(now["loginItemLost"], false) << now.dump();
  EXPECT_EQ(now["loginItem"], "enabled");
  EXPECT_EQ(now["on"], true);
}

// A session's end (SIGTERM) that comes while the application is busy,
// followed by the user's SIGINT before it has looked: the first decides.
// The application is held busy in its resume, waiting for the lock of the
// keep-alive's operations, which the test holds.
TEST_F(KeepAliveTest, TheSignalThatCameFirstDecides) {
  const std::string app = root_.path() + "/Applications/Sample.app";
  testing_support::copyTree(SAMPLE_MAIN_APP_BUNDLE, app);
  testing_support::copyTree(
      AGENT_BUNDLE, app + "/Contents/Library/LoginItems/" AGENT_NAME ".app");
  setFlag("TRUE\n");
  const std::string lockPath =
      std::filesystem::path(flagFile_).parent_path().string() +
      "/.quorvantis.kit.lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const pid_t sample = testing_support::spawn(
      {app + "/Contents/MacOS/SampleMainApp"}, environment());
  // Busy: it has the lock file open, waiting for it.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(sample) + "/fd", error)) {
          if (std::filesystem::read_symlink(fd.path(), error) == lockPath) {
            return true;
          }
        }
        return false;
      },
      kSlack));
  kill(sample, SIGTERM);
  std::this_thread::sleep_for(100ms);
  kill(sample, SIGINT);
  std::this_thread::sleep_for(100ms);
  close(lock);
  EXPECT_EQ(exitStatusOf(sample, kSlack), 0);
  EXPECT_EQ(testing_support::readFile(flagFile_), "TRUE\n");
}

}  // namespace
