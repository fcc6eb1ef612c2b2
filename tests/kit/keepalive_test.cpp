// The keep-alive kit's core against the double of its system seam: the
// order of each operation's steps, what a failed step puts back (the flag
// file byte for byte), and the error code of each failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "contract/agent_flag.h"
#include "kit/keepalive.h"
#include "kit/settings.h"
#include "kit/status_follower.h"
#include "kit/volume_check.h"
#include "tests/fake/fake_kit_system.h"
#include "tests/fake/fake_platform.h"

namespace {

namespace fs = std::filesystem;
using keepalive::ErrorCode;
using keepalive::LoginItem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Apple's four-character codes, as numbers.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_kit::reset();
    char pattern[] = "/tmp/quorvantis-kit-XXXXXX";
    root_ = mkdtemp(pattern);
    app_ = fake_kit::layOutApplication(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static fake_kit::System& fake() { return fake_kit::system(); }
  static std::optional<std::string> flag() {
    std::ifstream in(fake().flagPath, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void setFlag(const std::optional<std::string>& bytes) {
    fs::create_directories(fs::path(fake().flagPath).parent_path());
    if (bytes) {
      std::ofstream(fake().flagPath, std::ios::binary) << *bytes;
    } else {
      fs::remove(fake().flagPath);
    }
  }
  keepalive::KeepAlive kit() const { return keepalive::KeepAlive(app_); }
  // The agent's seam reads the flag the kit wrote (its double keeps files
  // of its own).
  static void agentSeesTheFlag() {
    if (const std::optional<std::string> bytes = flag()) {
      fake::platform().setFile(fake().flagPath, *bytes);
    } else {
      fake::platform().removeFile(fake().flagPath);
    }
  }
  // A follower's read of `keepAlive`'s status: the agent's seam reads the
  // flag the kit wrote.
  keepalive::StatusFollower::Read reading(
      const keepalive::KeepAlive& keepAlive) const {
    return [&keepAlive] {
      agentSeesTheFlag();
      return keepAlive.status();
    };
  }

  std::string root_, app_;
};

TEST_F(KitTest, EnableWritesTheFlagBeforeItRegisters) {
  const keepalive::Outcome outcome = kit().enable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(fake_kit::callNames(), Strings{"register"});
  EXPECT_EQ(fake().calls[0].flag, "TRUE\n");
  EXPECT_EQ(fake().loginItem, LoginItem::kEnabled);
  EXPECT_FALSE(outcome.needsApproval);

  fake_kit::reset();
  SetUp();
  fake().answers["register-new"] = "denied";  // switched off before
  const keepalive::Outcome pending = kit().enable();
  EXPECT_TRUE(pending.ok);
  EXPECT_TRUE(pending.needsApproval);
  EXPECT_EQ(pending.advice, "the double's approval advice");
}

// SMAppService registers an item it knows already without launching
// anything: after a pause (the agents ended, the item kept), the user's
// switch turned on again must still leave an agent running.
TEST_F(KitTest, EnableAfterPauseLeavesAnAgentRunning) {
  keepalive::KeepAlive keepAlive = kit();
  ASSERT_TRUE(keepAlive.enable().ok);
  EXPECT_EQ(fake_kit::runningAgents(), 1) << "the system's launch";
  ASSERT_TRUE(keepAlive.pause().ok);
  ASSERT_EQ(fake_kit::runningAgents(), 0);
  fake().calls.clear();

  const keepalive::Outcome outcome = keepAlive.enable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(fake_kit::callNames(), (Strings{"register", "start"}));
  EXPECT_EQ(fake_kit::runningAgents(), 1);
  EXPECT_EQ(outcome.steps.back(), "agent running, pid 1000");

  // One that runs already is not started twice.
  fake().calls.clear();
  ASSERT_TRUE(keepAlive.enable().ok);
  EXPECT_EQ(fake_kit::callNames(), Strings{"register"});
}

// The system launches a new login item after register has returned: the
// operation follows that start up to the start wait, so that what it
// returns names the agent; a start later than that is reported as none.
TEST_F(KitTest, EnableFollowsTheSystemsDelayedStart) {
  fake().systemStartDelay = std::chrono::seconds(3);
  const auto started = fake().now;
  keepalive::Outcome outcome = kit().enable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.steps.back(), "agent running, pid 1000");
  EXPECT_GE(fake().now - started, std::chrono::seconds(3));
  EXPECT_EQ(fake_kit::callNames(), Strings{"register"}) << "no second start";

  fake_kit::reset();
  SetUp();
  fake().systemStartDelay =
      keepalive::settings::startWait() + std::chrono::seconds(1);
  outcome = kit().enable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.steps.back(), "no agent running yet");
  EXPECT_LT(fake().now - started,
            keepalive::settings::startWait() + std::chrono::seconds(1));
}

// The user turns the login item off in System Settings, which the system
// reports as waiting for approval; an agent the kit started itself runs
// outside what Login Items controls and must not go on reopening the
// application. The flag keeps the user's on for when the item is allowed.
TEST_F(KitTest, ALoginItemSwitchedOffKeepsNoAgent) {
  keepalive::KeepAlive keepAlive = kit();
  ASSERT_TRUE(keepAlive.enable().ok);
  ASSERT_EQ(fake_kit::runningAgents(), 1);
  fake_kit::userSwitchesOff();
  EXPECT_EQ(keepAlive.status().agentPids.size(), 1u)
      << "status changes nothing";

  const keepalive::Status refreshed = keepAlive.refresh();  // on activation
  EXPECT_EQ(fake_kit::runningAgents(), 0);
  EXPECT_TRUE(refreshed.agentPids.empty());
  EXPECT_TRUE(refreshed.needsUserApproval);
  EXPECT_EQ(flag(), "TRUE\n");

  // resume in that state starts nothing and ends what runs; enable too.
  for (const auto& operation :
       {&keepalive::KeepAlive::resume, &keepalive::KeepAlive::enable}) {
    fake_kit::setRunningAgents(1);
    fake().calls.clear();
    fake().posted.clear();
    const keepalive::Outcome outcome = (keepAlive.*operation)();
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.needsApproval);
    EXPECT_EQ(fake_kit::runningAgents(), 0);
    EXPECT_EQ(fake().posted.front(), "com.example.editor.GracefulQuit");
    EXPECT_EQ(std::ranges::count(fake_kit::callNames(), "start"), 0);
    EXPECT_TRUE(std::ranges::any_of(outcome.steps, [](const std::string& s) {
      return s.find("switched off") != std::string::npos;
    }));
    EXPECT_EQ(flag(), "TRUE\n");
  }
}

// The user's switch turned on while the login item waits for approval:
// SMAppService answers kSMErrorLaunchDeniedByUser and keeps the item as it
// was, which is the approval the user must give, not a failure.
TEST_F(KitTest, EnableOnAnItemWaitingForApprovalAsksForIt) {
  fake().loginItem = LoginItem::kRequiresApproval;
  fake_kit::setRunningAgents(1);
  const keepalive::Outcome outcome = kit().enable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.code, ErrorCode::kNone);
  EXPECT_TRUE(outcome.needsApproval);
  EXPECT_EQ(outcome.advice, "the double's approval advice");
  EXPECT_EQ(flag(), "TRUE\n");
  EXPECT_EQ(fake_kit::runningAgents(), 0) << "they ran against the user's off";
  EXPECT_EQ(fake().loginItem, LoginItem::kRequiresApproval);
}

// A registration that answers an error while the system reports the item
// enabled (a second register answering "Operation not permitted") is
// done: the kit goes by the state, and this copy's agent runs.
TEST_F(KitTest, ARegisterThatFailsWhileTheItemIsEnabledSucceeds) {
  keepalive::KeepAlive keepAlive = kit();
  ASSERT_TRUE(keepAlive.enable().ok);
  ASSERT_TRUE(keepAlive.pause().ok);
  fake().answers["register-enabled"] = "not-permitted";
  const keepalive::Outcome outcome = keepAlive.enable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(fake_kit::callNames().back(), "start");
  EXPECT_EQ(fake_kit::runningAgents(), 1);
  EXPECT_EQ(flag(), "TRUE\n");
  EXPECT_TRUE(std::ranges::any_of(outcome.steps, [](const std::string& s) {
    return s.find("Operation not permitted") != std::string::npos;
  })) << "what the system answered is said";
}

// Apple: an item reads as not registered when "the service attempted to
// reregister after it was already registered". The kit registers it once
// more, never in a loop, and never says on with the item gone.
TEST_F(KitTest, AnItemDroppedOnItsSecondRegisterIsRegisteredOnceMore) {
  keepalive::KeepAlive keepAlive = kit();
  ASSERT_TRUE(keepAlive.enable().ok);
  ASSERT_TRUE(keepAlive.pause().ok);
  fake().calls.clear();
  fake().answers["register-enabled"] = "dropped";
  keepalive::Outcome outcome = keepAlive.enable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(fake_kit::callNames(), (Strings{"register", "register"}));
  EXPECT_EQ(fake().loginItem, LoginItem::kEnabled);
  EXPECT_EQ(fake_kit::runningAgents(), 1) << "the system's launch";
  agentSeesTheFlag();
  EXPECT_TRUE(keepAlive.status().on);

  EXPECT_TRUE(std::ranges::any_of(outcome.steps, [](const std::string& s) {
    return s.find("once more") != std::string::npos;
  }));
}

// The user allows the login item again in System Settings, which Apple
// does not say launches anything: the application's next activation
// (a refresh) finds it enabled, the flag TRUE and no agent, and starts
// this copy's, as resume would.
TEST_F(KitTest, AnItemAllowedAgainGetsAnAgentOnRefresh) {
  keepalive::KeepAlive keepAlive = kit();
  ASSERT_TRUE(keepAlive.enable().ok);
  fake_kit::userSwitchesOff();
  keepAlive.refresh();
  ASSERT_EQ(fake_kit::runningAgents(), 0);
  fake_kit::userAllows();
  fake().calls.clear();
  agentSeesTheFlag();
  const keepalive::Status refreshed = keepAlive.refresh();
  EXPECT_EQ(fake_kit::callNames(), Strings{"start"});
  EXPECT_EQ(refreshed.agentPids.size(), 1u);
  EXPECT_TRUE(refreshed.on);
  // A paused keep-alive (the flag FALSE) starts nothing on refresh.
  ASSERT_TRUE(keepAlive.pause().ok);
  fake().calls.clear();
  agentSeesTheFlag();
  keepAlive.refresh();
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(fake_kit::runningAgents(), 0);
}

// A follower that read nothing yet reports a first operation's change all
// the same: it reads the state before the operation first.
TEST_F(KitTest, TheFirstOperationOfAKeepAlivePostsItsChange) {
  setFlag("FALSE\n");
  keepalive::KeepAlive keepAlive = kit();
  std::vector<keepalive::Status> reported;
  keepalive::StatusFollower follower(
      reading(keepAlive),
      [&](const keepalive::Status& status) { reported.push_back(status); });
  keepalive::Status after;
  const keepalive::Outcome outcome =
      follower.perform([&] { return keepAlive.enable(); }, &after);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(reported.front().on);
  EXPECT_TRUE(after.on);
  // Two operations back to back: a notice each.
  follower.perform([&] { return keepAlive.pause(); });
  follower.perform([&] { return keepAlive.enable(); });
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_FALSE(reported[1].on);
  EXPECT_TRUE(reported[2].on);
}

// The application's volume stops answering (a dying network mount): a
// reading waits for it a bounded time, and asks it no second time while
// the first question is stuck, so that a watcher holding the operations'
// lock never hangs with it.
TEST_F(KitTest, AVolumeThatStopsAnsweringHoldsUpNoReading) {
  const keepalive::KeepAlive keepAlive = kit();
  const int before = fake_kit::volumeQuestions();
  fake_kit::stallVolume(true);
  auto readings = std::async(std::launch::async, [&] {
    keepAlive.status();
    return keepAlive.status().notInstalled;
  });
  const bool done = readings.wait_for(keepalive::kVolumeWait + 2s) ==
                    std::future_status::ready;
  EXPECT_EQ(fake_kit::volumeQuestions(), before + 1) << "asked once";
  fake_kit::stallVolume(false);
  ASSERT_TRUE(done) << "a reading waited for the stalled volume";
  EXPECT_EQ(readings.get(), "") << "what cannot be told is no read-only volume";
  // Once the volume has answered, it is asked again.
  fake_kit::setReadOnlyVolume(true);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (keepAlive.status().notInstalled.empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(keepAlive.status().notInstalled.empty());
}

// A registration the system refuses leaves the flag file exactly as it
// was: the same bytes, or no file.
class KitRollbackTest
    : public KitTest,
      public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(KitRollbackTest, AFailedEnablePutsTheFlagBackByteForByte) {
  setFlag(GetParam());
  fake().failNext[fake_kit::Step::kRegister] = "refused";
  fake().underlying = keepalive::SystemError{"SMAppServiceErrorDomain", 1, "x"};
  const keepalive::Outcome outcome = kit().enable();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, ErrorCode::kLoginItemRefused);
  ASSERT_TRUE(outcome.underlying);
  EXPECT_EQ(outcome.underlying->domain, "SMAppServiceErrorDomain");
  EXPECT_EQ(fake().calls.at(0).flag, "TRUE\n");
  EXPECT_EQ(flag(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, KitRollbackTest,
    ::testing::Values(std::nullopt, std::optional<std::string>("FALSE\n"),
                      std::optional<std::string>(" true \r\n"),
                      std::optional<std::string>("\xEF\xBB\xBFTRUE"),
                      std::optional<std::string>("")));

TEST_F(KitTest, FromOutsideTheApplicationEnableCannotRegister) {
  fake().outOfReach = "not from here";
  setFlag("FALSE\n");
  keepalive::Outcome outcome = kit().enable();
  EXPECT_EQ(outcome.code, ErrorCode::kLoginItemOutOfReach);
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(flag(), "FALSE\n") << "a refused enable leaves the flag as it was";
  // Already enabled, there is nothing to register: the flag alone is done.
  fake().loginItem = LoginItem::kEnabled;
  outcome = kit().enable();
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(flag(), "TRUE\n");
}

TEST_F(KitTest, ALoginItemThatCannotBeReadChangesNothing) {
  fake().loginItemError = "the autostart entry is a FIFO";
  for (auto operation :
       {&keepalive::KeepAlive::enable, &keepalive::KeepAlive::resume,
        &keepalive::KeepAlive::disable}) {
    keepalive::KeepAlive keepAlive = kit();
    const keepalive::Outcome outcome = (keepAlive.*operation)();
    EXPECT_EQ(outcome.code, ErrorCode::kLoginItemRefused);
    EXPECT_EQ(outcome.error, "the autostart entry is a FIFO");
  }
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(flag(), std::nullopt);
}

TEST_F(KitTest, PauseWritesFalseThenPostsUntilEveryAgentHasEnded) {
  setFlag("TRUE\n");
  fake_kit::setRunningAgents(2);
  fake().postsIgnored = 2;  // not listening yet for the first two posts
  const keepalive::Outcome outcome = kit().pause();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(fake_kit::callNames(), (Strings{"post", "post", "post"}));
  EXPECT_EQ(fake().calls[0].flag, "FALSE\n");
  EXPECT_EQ(fake_kit::runningAgents(), 0);
}

TEST_F(KitTest, PauseFailsNamingTheAgentsThatDidNotEnd) {
  fake_kit::setRunningAgents(1);
  fake().postsIgnored = -1;
  const keepalive::Outcome outcome = kit().pause();
  EXPECT_EQ(outcome.code, ErrorCode::kBroadcastFailed);
  // The agent seam's double numbers running applications from 1000.
  EXPECT_NE(outcome.error.find("pid 1000"), std::string::npos) << outcome.error;
  EXPECT_EQ(flag(), "FALSE\n");
}

// Another operation on the same application holds its lock: this one waits
// 30 s on the kit's clock for it, then says so and changes nothing.
TEST_F(KitTest, AnOperationWaitsForAnotherOnlySoLongThenSaysItIsBusy) {
  setFlag("FALSE\n");
  const std::string lockPath =
      (fs::path(fake().flagPath).parent_path() / ".quorvantis.kit.lock")
          .string();
  const int holder = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto started = fake().now;
  const keepalive::Outcome outcome = kit().enable();
  close(holder);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, ErrorCode::kBusy) << outcome.error;
  EXPECT_GE(fake().now - started, std::chrono::seconds(30));
  EXPECT_LT(fake().now - started, std::chrono::seconds(31));
  EXPECT_EQ(flag(), "FALSE\n");
  EXPECT_EQ(fake_kit::callNames(), Strings{});
}

// AppKit refreshes its list of running applications only when the main run
// loop turns, and pause() called from applicationShouldTerminate: holds the
// main thread: the agent's end must be seen all the same.
TEST_F(KitTest, PauseOnTheMainThreadSeesTheAgentEndWithoutTheRunLoop) {
  setFlag("TRUE\n");
  fake_kit::setRunningAgents(1);
  const auto started = fake().now;
  const keepalive::Outcome outcome = kit().pause();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(fake_kit::callNames(), Strings{"post"});
  EXPECT_LT(fake().now - started, std::chrono::seconds(1));
  // The main thread's own list still shows the agent: nothing turned it.
  EXPECT_EQ(
      platform::RunningApplication::runningApplicationsWithBundleIdentifier(
          fake().agentId)
          .size(),
      1u);
}

// A post that misses another application's receiver (stopped, or a folder
// that fails its checks) does not matter once this application's agents
// have ended; with an agent that does not end, the failure names its pid
// for pause and disable alike, with advice.
TEST_F(KitTest, APostThatMissesAReceiverFailsOnlyWhileAnAgentRuns) {
  fake().loginItem = LoginItem::kEnabled;
  fake().postMisses = "the folder is open to others";
  for (auto operation :
       {&keepalive::KeepAlive::pause, &keepalive::KeepAlive::disable}) {
    fake_kit::setRunningAgents(1);
    keepalive::KeepAlive keepAlive = kit();
    keepalive::Outcome outcome = (keepAlive.*operation)();
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_NE(std::find(outcome.steps.begin(), outcome.steps.end(),
                        "the graceful quit did not reach every receiver: "
                        "the folder is open to others"),
              outcome.steps.end());
    EXPECT_EQ(flag(), "FALSE\n");

    fake().postsIgnored = -1;  // stopped: it never answers
    fake_kit::setRunningAgents(1);
    outcome = (keepAlive.*operation)();
    EXPECT_EQ(outcome.code, ErrorCode::kBroadcastFailed);
    EXPECT_NE(outcome.error.find("pid 1000"), std::string::npos)
        << outcome.error;
    EXPECT_NE(outcome.error.find("the folder is open to others"),
              std::string::npos);
    EXPECT_NE(outcome.advice.find("kill"), std::string::npos) << outcome.advice;
    fake().postsIgnored = 0;
  }
}

// The quit's reason is read once: a log out that was announced and then
// cancelled leaves nothing that makes the user's next quit a session's end.
TEST_F(KitTest, ACancelledLogOutLeavesTheUsersNextQuitAPause) {
  using keepalive::system::QuitAppleEvent;
  struct Case {
    const char* name;
    bool announced;
    std::optional<QuitAppleEvent> event;
    bool onMainThread;
    bool sessionEnds;
  };
  const Case cases[] = {
      {"log out cancelled, then the Quit menu", true, std::nullopt, true,
       false},
      {"quit event of a log out", false, QuitAppleEvent{fourCharCode("logo")},
       true, true},
      {"quit event of the Dock after a notice", true, QuitAppleEvent{}, true,
       false},
      {"another thread after a notice", true, std::nullopt, false, true},
      {"another thread, no notice", false, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().quitEvent = c.event;
    if (c.announced) {
      keepalive::sessionEndAnnounced();
    }
    bool ends = false;
    if (c.onMainThread) {
      ends = keepalive::sessionEnds(true);
    } else {
      std::thread([&] { ends = keepalive::sessionEnds(true); }).join();
    }
    EXPECT_EQ(ends, c.sessionEnds);
  }
  // An announcement counts for one quit, and not for long.
  fake().quitEvent = std::nullopt;
  keepalive::sessionEndAnnounced();
  bool first = false, second = true;
  std::thread([&] {
    first = keepalive::sessionEnds(true);
    second = keepalive::sessionEnds(true);
  }).join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  keepalive::sessionEndAnnounced();
  fake().now += std::chrono::minutes(2);
  std::thread([&] { first = keepalive::sessionEnds(true); }).join();
  EXPECT_FALSE(first);

  // The application's own quit after a cancelled log out pauses.
  setFlag("TRUE\n");
  keepalive::sessionEndAnnounced();
  keepalive::KeepAlive keepAlive = kit();
  const keepalive::Outcome outcome =
      keepAlive.pauseUnless(keepalive::sessionEnds(true));
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(flag(), "FALSE\n");
}

// The quit Apple event decides on the main thread: any reason it carries
// is the system's, which gives one only when the session ends (or it
// quits every application); a quit without a reason, or without an event
// (the application's Quit menu item), is the user's and pauses. The
// application tells its agent that the session ends, and changes nothing.
TEST_F(KitTest, AQuitEventWithAReasonIsTheSessionsEnd) {
  using keepalive::system::QuitAppleEvent;
  struct Case {
    const char* name;
    std::optional<QuitAppleEvent> event;
    bool pauses;
  };
  const Case cases[] = {
      {"no quit event (the Quit menu item)", std::nullopt, true},
      {"a quit event without a reason (the Dock)", QuitAppleEvent{}, true},
      {"kAELogOut", QuitAppleEvent{fourCharCode("logo")}, false},
      {"kAEReallyLogOut", QuitAppleEvent{fourCharCode("rlgo")}, false},
      {"kAEShowRestartDialog", QuitAppleEvent{fourCharCode("rrst")}, false},
      {"kAEShowShutdownDialog", QuitAppleEvent{fourCharCode("rsdn")}, false},
      {"kAERestart", QuitAppleEvent{fourCharCode("rest")}, false},
      {"kAEShutDown", QuitAppleEvent{fourCharCode("shut")}, false},
      {"kAEQuitAll", QuitAppleEvent{fourCharCode("quia")}, false},
      {"a reason code of no name", QuitAppleEvent{fourCharCode("zzzz")}, false},
      {"a reason of zero", QuitAppleEvent{0u}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFlag("TRUE\n");
    fake_kit::setRunningAgents(1);
    fake().posted.clear();
    fake().quitEvent = c.event;
    keepalive::KeepAlive keepAlive = kit();
    const keepalive::Outcome outcome =
        keepAlive.pauseUnless(keepalive::sessionEnds(true));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(flag(), c.pauses ? "FALSE\n" : "TRUE\n");
    EXPECT_EQ(fake_kit::runningAgents(), c.pauses ? 0 : 1);
    EXPECT_EQ(fake().posted,
              Strings{c.pauses ? "com.example.editor.GracefulQuit"
                               : "com.example.editor.SessionEnds"});
  }
}

// Where the system can lose a login item (macOS), resume with the flag
// TRUE registers it again; with the flag FALSE, or where the login item is
// the user's own file, a missing one stays the user's word.
TEST_F(KitTest, ResumeRegistersALoginItemTheSystemLost) {
  struct Case {
    const char* name;
    bool losesLoginItems;
    std::optional<std::string> flag;
    LoginItem item;
    Strings calls;
    bool lost;
    LoginItem after;
    bool ok = true;
  };
  const Case cases[] = {
      // The system finds no helper of that identifier: registering it
      // fails, and the flag keeps the user's last word.
      {"not found, flag TRUE",
       true,
       "TRUE\n",
       LoginItem::kNotFound,
       {"register"},
       true,
       LoginItem::kNotFound,
       false},
      {"unregistered, flag TRUE",
       true,
       "TRUE\n",
       LoginItem::kNotRegistered,
       {"register"},
       true,
       LoginItem::kEnabled},
      {"flag FALSE",
       true,
       "FALSE\n",
       LoginItem::kNotFound,
       {},
       false,
       LoginItem::kNotFound},
      {"no flag",
       true,
       std::nullopt,
       LoginItem::kNotFound,
       {},
       false,
       LoginItem::kNotFound},
      {"the user's own file",
       false,
       "TRUE\n",
       LoginItem::kNotRegistered,
       {},
       false,
       LoginItem::kNotRegistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_kit::reset();
    SetUp();
    fake().losesLoginItems = c.losesLoginItems;
    fake().loginItem = c.item;
    setFlag(c.flag);
    if (c.flag) {
      fake::platform().setFile(fake().flagPath,
                               *c.flag);  // as the agent reads it
    }
    keepalive::KeepAlive keepAlive = kit();
    EXPECT_EQ(keepAlive.status().loginItemLost, c.lost);
    const keepalive::Outcome outcome = keepAlive.resume();
    EXPECT_EQ(outcome.ok, c.ok) << outcome.error;
    EXPECT_EQ(fake_kit::callNames(), c.calls);
    EXPECT_EQ(fake().loginItem, c.after);
    EXPECT_EQ(flag(), c.flag);
    if (c.lost) {
      EXPECT_NE(outcome.steps.front().find("lost"), std::string::npos);
    }
  }
}

// What a switch in the application follows: a refresh after an operation
// that changed nothing reports nothing; one after an operation that changed
// the flag or the login item reports exactly one status, the new one; and
// the refresh on the application's activation reports a login item the
// user turned off elsewhere.
TEST_F(KitTest, AFollowerReportsEachChangeOnceWithTheNewStatus) {
  setFlag("FALSE\n");
  keepalive::KeepAlive keepAlive = kit();
  std::vector<keepalive::Status> reported;
  keepalive::StatusFollower follower(
      reading(keepAlive),
      [&](const keepalive::Status& status) { reported.push_back(status); });
  EXPECT_FALSE(follower.current());
  follower.refresh();
  EXPECT_TRUE(reported.empty()) << "the first read changes nothing";
  ASSERT_TRUE(follower.current());
  EXPECT_FALSE(follower.current()->on);

  ASSERT_TRUE(keepAlive.pause().ok);  // paused already
  follower.refresh();
  EXPECT_TRUE(reported.empty());

  ASSERT_TRUE(keepAlive.enable().ok);
  follower.refresh();
  follower.refresh();  // nothing since
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(reported.back().on);
  EXPECT_FALSE(reported.back().needsUserApproval);
  EXPECT_EQ(follower.current()->on, true);

  ASSERT_TRUE(keepAlive.pause().ok);
  follower.refresh();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_FALSE(reported.back().on);
  EXPECT_EQ(reported.back().loginItem, LoginItem::kEnabled);
  EXPECT_TRUE(reported.back().chosen);

  ASSERT_TRUE(keepAlive.enable().ok);
  follower.refresh();
  ASSERT_EQ(reported.size(), 3u);
  // The user turns the login item off in System Settings, which the system
  // then reports as waiting for approval; the application becomes active.
  fake().loginItem = LoginItem::kRequiresApproval;
  follower.refresh();
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_FALSE(reported.back().on);
  EXPECT_TRUE(reported.back().needsUserApproval);
  EXPECT_TRUE(reported.back().chosen) << "still the command line's choice";
}

TEST_F(KitTest, DisableWritesFalseUnregistersThenEndsTheAgents) {
  fake().loginItem = LoginItem::kEnabled;
  fake_kit::setRunningAgents(1);
  keepalive::Outcome outcome = kit().disable();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(fake_kit::callNames(), (Strings{"unregister", "post"}));
  EXPECT_EQ(fake().calls[0].flag, "FALSE\n");
  EXPECT_EQ(fake().loginItem, LoginItem::kNotRegistered);

  // A login item the system will not remove: the agents still end, and
  // the failure says why.
  fake().calls.clear();
  fake().loginItem = LoginItem::kEnabled;
  fake_kit::setRunningAgents(1);
  fake().failNext[fake_kit::Step::kUnregister] = "refused";
  outcome = kit().disable();
  EXPECT_EQ(outcome.code, ErrorCode::kLoginItemRefused);
  EXPECT_EQ(fake_kit::callNames(), (Strings{"unregister", "post"}));
  EXPECT_EQ(fake_kit::runningAgents(), 0);
}

// resume follows the user's choice, the login item, and never registers.
struct ResumeCase {
  const char* name;
  LoginItem loginItem;
  bool startFails;
  std::optional<std::string> flag;  // afterwards, from no file before
  Strings calls;
  ErrorCode code;
};

void PrintTo(const ResumeCase& resume, std::ostream* out) {
  *out << resume.name;
}

class KitResumeTest : public KitTest,
                      public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(KitResumeTest, FollowsTheLoginItem) {
  fake().loginItem = GetParam().loginItem;
  if (GetParam().startFails) {
    fake().failNext[fake_kit::Step::kStart] = "no start";
  }
  const keepalive::Outcome outcome = kit().resume();
  EXPECT_EQ(outcome.code, GetParam().code) << outcome.error;
  EXPECT_EQ(flag(), GetParam().flag);
  EXPECT_EQ(fake_kit::callNames(), GetParam().calls);
  EXPECT_EQ(fake().loginItem, GetParam().loginItem);  // never registered
}

INSTANTIATE_TEST_SUITE_P(
    Items, KitResumeTest,
    ::testing::Values(ResumeCase{"NotChosen",
                                 LoginItem::kNotRegistered,
                                 false,
                                 std::nullopt,
                                 {},
                                 ErrorCode::kNone},
                      ResumeCase{"NotFound",
                                 LoginItem::kNotFound,
                                 false,
                                 std::nullopt,
                                 {},
                                 ErrorCode::kNone},
                      ResumeCase{"WaitingForApproval",
                                 LoginItem::kRequiresApproval,
                                 false,
                                 "TRUE\n",
                                 {},
                                 ErrorCode::kNone},
                      ResumeCase{"Enabled",
                                 LoginItem::kEnabled,
                                 false,
                                 "TRUE\n",
                                 {"start"},
                                 ErrorCode::kNone},
                      ResumeCase{"EnabledButTheAgentCannotStart",
                                 LoginItem::kEnabled,
                                 true,
                                 std::nullopt,
                                 {"start"},
                                 ErrorCode::kLoginItemRefused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KitTest, WithoutAContainerEnableFailsAndPauseStillEndsTheAgents) {
  fake::platform().removeContainer("group.com.example.editor");
  fake_kit::setRunningAgents(1);
  const keepalive::Outcome enabled = kit().enable();
  EXPECT_EQ(enabled.code, ErrorCode::kNoGroupContainer);
  EXPECT_TRUE(fake().calls.empty());
  const keepalive::Outcome paused = kit().pause();
  EXPECT_TRUE(paused.ok) << paused.error;
  EXPECT_EQ(fake_kit::callNames(), Strings{"post"});
}

// On macOS the container's place is given for any group: a group this
// application's entitlements lack is said as such, before anything is
// written.
TEST_F(KitTest, AGroupTheEntitlementsLackIsSaidAsSuch) {
  fake().notEntitled = "the entitlements lack group.com.example.editor";
  for (auto operation :
       {&keepalive::KeepAlive::enable, &keepalive::KeepAlive::resume}) {
    keepalive::KeepAlive keepAlive = kit();
    const keepalive::Outcome outcome = (keepAlive.*operation)();
    EXPECT_EQ(outcome.code, ErrorCode::kNoGroupContainer);
    EXPECT_EQ(outcome.error, "the entitlements lack group.com.example.editor");
    EXPECT_NE(outcome.advice.find("group.com.example.editor"),
              std::string::npos);
  }
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(flag(), std::nullopt);
}

TEST_F(KitTest, AnApplicationWithoutItsAgentChangesNothing) {
  fake().plists.erase(app_ +
                      "/Contents/Library/LoginItems/Helper.app/Contents/"
                      "Info.plist");
  keepalive::KeepAlive keepAlive = kit();
  EXPECT_NE(keepAlive.problem().find("no agent is embedded"),
            std::string::npos);
  EXPECT_FALSE(keepAlive.advice().empty());
  for (auto operation :
       {&keepalive::KeepAlive::enable, &keepalive::KeepAlive::resume,
        &keepalive::KeepAlive::pause, &keepalive::KeepAlive::disable}) {
    EXPECT_EQ((keepAlive.*operation)().code, ErrorCode::kNoUsableAgent);
  }
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(flag(), std::nullopt);
}

// An application run from a read-only volume (a disk image, a translocated
// copy) registers nothing and starts nothing: enable fails saying so,
// resume changes nothing, whatever the login item says; the user can still
// switch keep-alive off from there.
TEST_F(KitTest, AnApplicationOnAReadOnlyVolumeRegistersNothing) {
  fake_kit::setReadOnlyVolume(true);
  for (const LoginItem item :
       {LoginItem::kNotRegistered, LoginItem::kEnabled}) {
    SCOPED_TRACE(std::string(keepalive::loginItemName(item)));
    fake().loginItem = item;
    fake().calls.clear();
    setFlag("FALSE\n");
    keepalive::KeepAlive keepAlive = kit();

    const keepalive::Outcome enabled = keepAlive.enable();
    EXPECT_FALSE(enabled.ok);
    EXPECT_EQ(enabled.code, ErrorCode::kApplicationNotInstalled);
    EXPECT_EQ(keepalive::errorCodeName(enabled.code),
              "applicationNotInstalled");
    EXPECT_NE(enabled.error.find("read-only volume"), std::string::npos);
    EXPECT_NE(enabled.advice.find("Applications folder"), std::string::npos);

    const keepalive::Outcome resumed = keepAlive.resume();
    EXPECT_TRUE(resumed.ok);
    ASSERT_EQ(resumed.steps.size(), 1u);
    EXPECT_TRUE(resumed.steps.front().starts_with("not installed: "));

    EXPECT_TRUE(fake().calls.empty());
    EXPECT_EQ(flag(), "FALSE\n");
    EXPECT_EQ(fake().loginItem, item);
    EXPECT_NE(keepAlive.status().notInstalled, "");
  }
  fake_kit::setRunningAgents(1);
  EXPECT_TRUE(kit().disable().ok);
  EXPECT_EQ(fake_kit::runningAgents(), 0);
  EXPECT_EQ(fake().loginItem, LoginItem::kNotRegistered);
}

}  // namespace
