// The kit on real files, in this process: what each bad input makes of
// enable (a clear error, its code, and nothing changed), a resume without
// the user's choice, and the user's own off. The kit reads HOME and
// XDG_CONFIG_HOME at each call, so each test has its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/keepalive.h"
#include "kit/linux/desktop_entry.h"
#include "tests/support/test_bundles.h"

namespace {

using keepalive::ErrorCode;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Lays out under `root` a main application with the built agent embedded,
// and a HOME and XDG_CONFIG_HOME of its own; gives the application's path.
std::string layOutApplication(const std::string& root) {
  const std::string app = root + "/Applications/My Editor.app";
  testing_support::makeFolders(root + "/home");
  testing_support::writeInfoPlist(app, MAIN_APP_BUNDLE_ID, "App");
  testing_support::copyTree(
      AGENT_BUNDLE, app + "/Contents/Library/LoginItems/" AGENT_NAME ".app");
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  return app;
}

class KitFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_.path() + "/home";
    app_ = layOutApplication(root_.path());
    agentBundle_ = app_ + "/Contents/Library/LoginItems/" AGENT_NAME ".app";
    entry_ = root_.path() + "/config/autostart/" AGENT_BUNDLE_ID ".desktop";
    flagFile_ = *keepalive::KeepAlive(app_).status().flagPath;
  }

  TempDir root_;
  std::string home_, app_, agentBundle_, entry_, flagFile_;
};

// An application may exit right after an operation (the quit path does),
// while a read of the status still runs on another thread, as the
// Objective-C API's status queue reads after each operation. An exit
// handler the application registered before its first use of the kit runs
// after the kit's statics are gone; this one waits there for two more
// reads, so that whatever a read uses is used then. AddressSanitizer ends
// the child with a report, and status 1, if any of it was destroyed.
std::atomic<int> readsDone{0};

void awaitTwoMoreReads() {
  const int seen = readsDone.load();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (readsDone.load() < seen + 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

TEST(KitExitTest, AnExitRightAfterAnOperationLeavesNothingInUse) {
  // The files as KitFilesTest lays them, but the kit not used before the
  // child's exit handler is registered.
  const TempDir root;
  const std::string app = layOutApplication(root.path());
  // The child runs this binary again, with these options: the leak check
  // that runs at exit would wait for the reader thread, and deadlock with
  // a report of it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string before = options != nullptr ? options : "";
  setenv("ASAN_OPTIONS", (before + ":detect_leaks=0").c_str(), 1);
  EXPECT_EXIT(
      {
        std::atexit(awaitTwoMoreReads);
        // Never destroyed, as an application's keep-alive lives on.
        auto* keepAlive = new keepalive::KeepAlive(app);
        std::thread([keepAlive] {
          for (;;) {
            keepAlive->status();
            ++readsDone;
          }
        }).detach();
        keepAlive->pause();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  setenv("ASAN_OPTIONS", before.c_str(), 1);
}

struct Places {
  std::string root, home, app, agentBundle, flagFile;
};

struct BadInput {
  const char* name;
  void (*make)(const Places& places);
  const char* says;  // part of the error
  ErrorCode code;
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class KitBadInputTest : public KitFilesTest,
                        public ::testing::WithParamInterface<BadInput> {};

TEST_P(KitBadInputTest, EnableFailsAndChangesNothing) {
  GetParam().make(Places{root_.path(), home_, app_, agentBundle_, flagFile_});
  const bool flagBefore = testing_support::exists(flagFile_);
  const keepalive::Outcome outcome = keepalive::KeepAlive(app_).enable();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, GetParam().code)
      << keepalive::errorCodeName(outcome.code);
  EXPECT_NE(outcome.error.find(GetParam().says), std::string::npos)
      << outcome.error;
  EXPECT_FALSE(outcome.advice.empty());
  if (!flagBefore) {
    EXPECT_FALSE(testing_support::exists(flagFile_));
  }
  EXPECT_FALSE(testing_support::exists(entry_));
  EXPECT_TRUE(testing_support::processesUnder(agentBundle_).empty());
}

std::string parentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, KitBadInputTest,
    ::testing::Values(
        BadInput{"NoEmbeddedAgent",
                 [](const Places& places) {
                   std::filesystem::remove_all(places.agentBundle);
                 },
                 "no agent is embedded", ErrorCode::kNoUsableAgent},
        BadInput{"AgentBuiltForAnotherApplication",
                 [](const Places& places) {
                   testing_support::writeInfoPlist(places.app,
                                                   "com.example.other", "App");
                 },
                 "was built for", ErrorCode::kNoUsableAgent},
        BadInput{"FlagPathIsAFolder",
                 [](const Places& places) {
                   testing_support::makeFolders(places.flagFile);
                 },
                 "is a folder", ErrorCode::kFlagFileUnusable},
        BadInput{"FlagPathIsALink",
                 [](const Places& places) {
                   testing_support::makeFolders(parentOf(places.flagFile));
                   testing_support::writeFile(places.root + "/elsewhere", "x");
                   ASSERT_EQ(symlink((places.root + "/elsewhere").c_str(),
                                     places.flagFile.c_str()),
                             0);
                 },
                 "symbolic link", ErrorCode::kFlagFileUnusable},
        BadInput{"ContainerCannotBeMade",
                 [](const Places& places) {
                   testing_support::makeFolders(places.home + "/Library");
                   testing_support::writeFile(
                       places.home + "/Library/Group Containers", "");
                 },
                 "cannot create", ErrorCode::kFlagFileUnusable},
        BadInput{
            "AutostartFolderCannotBeWritten",
            [](const Places& places) {
              testing_support::writeFile(places.root + "/not-a-folder", "");
              setenv("XDG_CONFIG_HOME", (places.root + "/not-a-folder").c_str(),
                     1);
            },
            "cannot register the login item", ErrorCode::kLoginItemRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// resume changes nothing while keep-alive is not chosen: no login item.
TEST_F(KitFilesTest, ResumeWithoutTheUsersChoiceChangesNothing) {
  keepalive::KeepAlive keepAlive(app_);
  EXPECT_TRUE(keepAlive.resume().ok);
  EXPECT_FALSE(testing_support::exists(flagFile_));
  EXPECT_FALSE(testing_support::exists(entry_));
  EXPECT_TRUE(testing_support::processesUnder(agentBundle_).empty());
  EXPECT_FALSE(keepAlive.status().chosen);
}

// An entry the user switched off stays off, whatever place its Exec names:
// the application may have moved since it was written.
TEST_F(KitFilesTest, TheUsersOffSurvivesAMove) {
  testing_support::makeFolders(parentOf(entry_));
  const std::string off =
      keepalive::desktop_entry::autostartEntry(
          "My Editor",
          "/Applications/Old Place.app/Contents/Library/LoginItems/" AGENT_NAME
          ".app/Contents/MacOS/" AGENT_NAME) +
      "Hidden=true\n";
  testing_support::writeFile(entry_, off);
  keepalive::KeepAlive keepAlive(app_);
  const keepalive::Outcome outcome = keepAlive.enable();
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(outcome.needsApproval);
  EXPECT_EQ(testing_support::readFile(entry_), off);
  EXPECT_EQ(keepAlive.status().loginItem,
            keepalive::LoginItem::kRequiresApproval);
  EXPECT_TRUE(testing_support::processesUnder(agentBundle_).empty());
}

// Whatever path names the application (relative, through a link to a
// versioned folder, with "." or a trailing slash), the kit knows it by one
// canonical path, which is what it writes in the autostart entry.
TEST_F(KitFilesTest, TheApplicationIsKnownByItsCanonicalPath) {
  ASSERT_EQ(symlink((root_.path() + "/Applications").c_str(),
                    (root_.path() + "/current").c_str()),
            0);
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(root_.path());
  for (const std::string& path :
       {std::string("Applications/My Editor.app"),
        std::string("./current/My Editor.app/"),
        root_.path() + "/current/./My Editor.app",
        root_.path() + "/Applications/../current/My Editor.app"}) {
    keepalive::KeepAlive keepAlive(path);
    EXPECT_EQ(keepAlive.mainAppBundle(), app_) << path;
    ASSERT_TRUE(keepAlive.agent()) << keepAlive.problem();
    EXPECT_EQ(keepAlive.agent()->executablePath,
              agentBundle_ + "/Contents/MacOS/" AGENT_NAME);
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
