// The distributed notification center across real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/distributed_notifications.h"
#include "platform/linux/user_folders.h"
#include "platform/macos_services.h"
#include "tests/support/test_bundles.h"

namespace {

// Makes the notification folder, as the first registration or post does.
bool folderIsReady() {
  platform::linux_backend::NotificationFolder folder;
  return platform::linux_backend::openNotificationFolder(folder, nullptr);
}

using namespace std::chrono_literals;
using testing_support::TempDir;

struct Listener {
  std::vector<bool> onMainThread;
  void handle() {
    onMainThread.push_back(syscall(SYS_gettid) == getpid());
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(
        this);
  }
};

class DistNoteTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = home_.path() + "/.distnote"; }

  static void listenForQuit(Listener& listener) {
    platform::DistributedNotificationCenter::defaultCenter().addObserver(
        &listener, PLATFORM_SELECTOR(Listener, handle), "com.x.GracefulQuit",
        nullptr);
  }

  std::vector<std::string> sockets() const {
    std::vector<std::string> names;
    if (testing_support::exists(folder_)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  // Runs the main run loop until the listener has handled a notification or
  // `seconds` have passed; then nothing is left to serve and the loop ends.
  void runUntilHandledOrTimeout(Listener& listener, double seconds) {
    int ticks = static_cast<int>(seconds / 0.02);
    auto watchdog = platform::Timer::scheduledTimerWithTimeInterval(
        0.02, true, [&](platform::Timer& timer) {
          if (!listener.onMainThread.empty() || --ticks <= 0) {
            platform::DistributedNotificationCenter::defaultCenter()
                .removeObserver(&listener);
            timer.invalidate();
          }
        });
    ASSERT_TRUE(watchdog);
    platform::RunLoop::mainRunLoop().run();
  }

  void post(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TEST_HELPER_EXE, "post"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t poster = testing_support::spawn(argv);
    EXPECT_EQ(testing_support::waitForExit(poster, 5s), 0);
  }

  // A home folder of the test's own, where the folder lies.
  TempDir home_;
  testing_support::ScopedEnv homeVariable_{"HOME", home_.path().c_str()};
  std::string folder_;
};

TEST_F(DistNoteTest, ReachesTheObserverOnTheMainThreadFromAnotherProcess) {
  Listener listener;
  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  center.addObserver(&listener, PLATFORM_SELECTOR(Listener, handle),
                     "com.x.GracefulQuit", nullptr);
  ASSERT_EQ(sockets().size(), 1u);
  struct stat info {};
  ASSERT_EQ(stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  post({"com.x.GracefulQuitter"});
  post({"com.x"});
  post({"com.x.GracefulQuit"});
  runUntilHandledOrTimeout(listener, 5);

  EXPECT_EQ(listener.onMainThread, std::vector<bool>{true});
  EXPECT_TRUE(sockets().empty());  // removeObserver took its socket away
}

TEST_F(DistNoteTest, BytesAfterANulDoNotChangeTheName) {
  Listener listener;
  listenForQuit(listener);
  post({"com.x.GracefulQuit", "an object"});
  runUntilHandledOrTimeout(listener, 5);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
}

TEST_F(DistNoteTest, EveryRegistrationOfAnObserverGoesAtOnce) {
  Listener listener;
  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  center.addObserver(&listener, PLATFORM_SELECTOR(Listener, handle), "a",
                     nullptr);
  center.addObserver(&listener, PLATFORM_SELECTOR(Listener, handle), "b",
                     nullptr);
  EXPECT_EQ(sockets().size(), 2u);
  center.removeObserver(&listener);
  EXPECT_TRUE(sockets().empty());
}

TEST_F(DistNoteTest, PosterRemovesAStaleSocket) {
  ASSERT_TRUE(folderIsReady());
  const std::string stale = folder_ + "/999999999-0.sock";
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);  // its file stays, with nobody behind it
  testing_support::writeFile(folder_ + "/notes.sock", "not a socket");

  post({"anything"});

  EXPECT_FALSE(testing_support::exists(stale));
  EXPECT_TRUE(testing_support::exists(folder_ + "/notes.sock"));
}

// Another application's observer that ends between a post's listing and its
// send takes its socket file with it: a receiver that is gone, not one that
// was missed. Observers come and go for the whole run of posts.
TEST_F(DistNoteTest, AReceiverThatVanishesIsGoneNotMissed) {
  ASSERT_TRUE(folderIsReady());
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int i = 0; !done; ++i) {
      const std::string path =
          folder_ + "/vanishing-" + std::to_string(i % 8) + ".sock";
      const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, path.c_str());
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      unlink(path.c_str());
      close(fd);
    }
  });
  int failed = 0;
  std::string problem;
  for (int post = 0; post < 1000; ++post) {
    if (!platform::linux_backend::postDistributedNotification(
            "com.x.Anything", std::nullopt, &problem)) {
      ++failed;
    }
  }
  done = true;
  churn.join();
  EXPECT_EQ(failed, 0) << problem;
}

// A socket address holds about 108 bytes; the folder's path may be longer.
TEST_F(DistNoteTest, AFolderWithALongPathStillCarriesTheBroadcast) {
  std::string home = home_.path();
  while (home.size() < 150) {
    home += "/a-long-home-folder-name";
  }
  testing_support::makeFolders(home);
  setenv("HOME", home.c_str(), 1);
  folder_ = home + "/.distnote";

  Listener listener;
  listenForQuit(listener);
  EXPECT_EQ(sockets().size(), 1u);
  post({"com.x.GracefulQuit"});
  runUntilHandledOrTimeout(listener, 5);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
}

// A receiver's queue holds only a few datagrams. Posts of other names that
// fill it while the receiver is busy must not cost it the one it waits for.
TEST_F(DistNoteTest, APostWaitsForRoomInABusyReceiver) {
  Listener listener;
  listenForQuit(listener);
  int queueLength = 10;
  if (FILE* limit = std::fopen("/proc/sys/net/unix/max_dgram_qlen", "r")) {
    if (std::fscanf(limit, "%d", &queueLength) != 1) {
      queueLength = 10;
    }
    std::fclose(limit);
  }
  for (int i = 0; i <= queueLength; ++i) {
    std::string problem;
    platform::linux_backend::postDistributedNotification(
        "com.x.Other" + std::to_string(i), std::nullopt, &problem);
  }
  // The queue is full now; the quit must wait for room, not vanish.
  const pid_t poster =
      testing_support::spawn({POST_TOOL_EXE, "com.x.GracefulQuit"});
  usleep(200'000);  // still busy
  runUntilHandledOrTimeout(listener, 5);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
  EXPECT_EQ(testing_support::waitForExit(poster, 5s), 0);
}

TEST_F(DistNoteTest, APostToAReceiverThatNeverReadsFailsAfterAWhile) {
  Listener listener;
  listenForQuit(listener);
  int failed = 0;
  std::string problem;
  // No more than a queue's length and a few seconds: the posts after the
  // queue filled each give up after about a second.
  for (int i = 0; i < 64 && failed == 0; ++i) {
    if (!platform::linux_backend::postDistributedNotification(
            "com.x.Other", std::nullopt, &problem)) {
      ++failed;
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_NE(problem.find("not delivered"), std::string::npos) << problem;
  const std::string output =
      testing_support::runAndCapture({TEST_HELPER_EXE, "post", "com.x.Other"});
  EXPECT_NE(output.find("not delivered"), std::string::npos) << output;
  platform::DistributedNotificationCenter::defaultCenter().removeObserver(
      &listener);
}

// A datagram socket bound at `path`, which nobody reads, and its address.
std::pair<int, sockaddr_un> boundSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return {fd, address};
}

// A subscription that failed, or whose socket went, is bound again before
// the next check; the poster's own advice (chmod 700) then takes effect.
struct BrokenSubscription {
  const char* name;
  void (*before)(const std::string& folder);  // before the subscription
  void (*after)(const std::string& folder);   // after it, before the check
};

void PrintTo(const BrokenSubscription& broken, std::ostream* out) {
  *out << broken.name;
}

class BrokenSubscriptionTest
    : public DistNoteTest,
      public ::testing::WithParamInterface<BrokenSubscription> {};

TEST_P(BrokenSubscriptionTest, IsRestoredAtTheNextCheck) {
  GetParam().before(folder_);
  Listener listener;
  listenForQuit(listener);
  GetParam().after(folder_);
  // The poster starts from a timer, so the upkeep before timers comes first.
  pid_t poster = -1;
  auto start = platform::Timer::scheduledTimerWithTimeInterval(
      0.05, false, [&](platform::Timer&) {
        poster = testing_support::spawn({POST_TOOL_EXE, "com.x.GracefulQuit"});
      });
  runUntilHandledOrTimeout(listener, 5);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
  ASSERT_GT(poster, 0);
  EXPECT_EQ(testing_support::waitForExit(poster, 5s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Subscriptions, BrokenSubscriptionTest,
    ::testing::Values(BrokenSubscription{"MadeWhileTheFolderWasOpenToOthers",
                                         [](const std::string& folder) {
                                           mkdir(folder.c_str(), 0755);
                                           chmod(folder.c_str(), 0755);
                                         },
                                         [](const std::string& folder) {
                                           chmod(folder.c_str(), 0700);
                                         }},
                      BrokenSubscription{
                          "WhoseSocketFileWasRemoved",
                          [](const std::string&) {},
                          [](const std::string& folder) {
                            for (const auto& entry :
                                 std::filesystem::directory_iterator(folder)) {
                              std::filesystem::remove(entry.path());
                            }
                          }}),
    [](const auto& info) { return info.param.name; });

// The upkeep keeps the folder it checked open from one check to the next;
// a folder put in its place between two checks is seen, and the
// subscription bound again in it.
TEST_F(DistNoteTest, ASubscriptionFollowsItsFolderReplacedBetweenChecks) {
  Listener listener;
  listenForQuit(listener);
  pid_t poster = -1;
  std::shared_ptr<platform::Timer> post;
  // The upkeep before this timer has checked the folder once.
  auto replace = platform::Timer::scheduledTimerWithTimeInterval(
      0.05, false, [&](platform::Timer&) {
        ASSERT_EQ(
            rename(folder_.c_str(), (home_.path() + "/old.distnote").c_str()),
            0);
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
        post = platform::Timer::scheduledTimerWithTimeInterval(
            0.05, false, [&](platform::Timer&) {
              poster =
                  testing_support::spawn({POST_TOOL_EXE, "com.x.GracefulQuit"});
            });
      });
  runUntilHandledOrTimeout(listener, 5);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
  ASSERT_GT(poster, 0);
  EXPECT_EQ(testing_support::waitForExit(poster, 5s), 0);
}

// While the folder is unchanged, the upkeep looks at it alone, not at each
// socket; a socket removed after many quiet checks still changes it, and
// the subscription is bound again before the next check, even when the
// folder's modification time is put back as it was (its status-change time
// cannot be).
TEST_F(DistNoteTest, ASocketRemovedAfterQuietChecksIsBoundAgain) {
  Listener listener;
  listenForQuit(listener);
  pid_t poster = -1;
  int firings = 0;
  std::shared_ptr<platform::Timer> post;
  auto remove = platform::Timer::scheduledTimerWithTimeInterval(
      0.05, true, [&](platform::Timer& timer) {
        if (++firings < 4) {
          return;
        }
        timer.invalidate();
        struct stat before {};
        ASSERT_EQ(stat(folder_.c_str(), &before), 0);
        for (const auto& name : sockets()) {
          if (name.ends_with(".sock")) {
            std::filesystem::remove(folder_ + "/" + name);
          }
        }
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, folder_.c_str(), times, 0), 0);
        post = platform::Timer::scheduledTimerWithTimeInterval(
            0.05, false, [&](platform::Timer&) {
              poster =
                  testing_support::spawn({POST_TOOL_EXE, "com.x.GracefulQuit"});
            });
      });
  runUntilHandledOrTimeout(listener, 5);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
  ASSERT_GT(poster, 0);
  EXPECT_EQ(testing_support::waitForExit(poster, 5s), 0);
}

// An ext4 file system with 128-byte inodes, mounted from an image (older or
// small file systems are made so): it stamps whole seconds.
struct CoarseStampedMount {
  explicit CoarseStampedMount(const std::string& folder)
      : path(folder + "/mnt") {
    const std::string image = folder + "/ext4.img";
    testing_support::makeFolders(path);
    int status = -1;
    why = testing_support::runAndCapture(
        {"/usr/bin/truncate", "-s", "8M", image}, {}, &status);
    if (status == 0) {
      why = testing_support::runAndCapture(
          {"/usr/sbin/mkfs.ext4", "-q", "-F", "-I", "128", image}, {}, &status);
    }
    if (status == 0) {
      why = testing_support::runAndCapture(
          {"/usr/bin/mount", "-o", "loop", image, path}, {}, &status);
    }
    mounted = status == 0;
  }
  ~CoarseStampedMount() {
    if (mounted) {
      umount2(path.c_str(), MNT_DETACH);
    }
  }
  CoarseStampedMount(const CoarseStampedMount&) = delete;
  CoarseStampedMount& operator=(const CoarseStampedMount&) = delete;

  std::string path;
  std::string why;  // what the tools said when it could not be made
  bool mounted = false;
};

// On a file system that stamps whole seconds, a socket removed later in
// the same second as the folder's last change leaves the folder's stamp as
// it was: the upkeep must look at the sockets all the same, and bind the
// subscription again before the next check.
TEST(CoarseStampTest, ASocketRemovedInTheSecondOfTheLastChangeIsBoundAgain) {
  const TempDir dir;
  const CoarseStampedMount mount(dir.path());
  if (!mount.mounted) {
    GTEST_SKIP() << "no ext4 image can be mounted here (needs loop devices "
                    "and mount rights): "
                 << mount.why;
  }
  const testing_support::ScopedEnv home("HOME", mount.path.c_str());
  const std::string folder = mount.path + "/.distnote";
  Listener listener;
  platform::DistributedNotificationCenter::defaultCenter().addObserver(
      &listener, PLATFORM_SELECTOR(Listener, handle), "com.x.GracefulQuit",
      nullptr);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  ASSERT_EQ(info.st_ctim.tv_nsec, 0) << "this file system stamps finer";
  // Early in a second, a change of the folder; at the next firing (after
  // the upkeep has seen that change), still in the same second, the
  // socket goes.
  enum { kAwaitSecond, kRemove, kDone } step = kAwaitSecond;
  timespec changedAt{};
  pid_t poster = -1;
  std::shared_ptr<platform::Timer> post;
  auto timer = platform::Timer::scheduledTimerWithTimeInterval(
      0.02, true, [&](platform::Timer& firing) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (step == kAwaitSecond && now.tv_nsec < 300'000'000) {
          const std::string touched = folder + "/touched";
          close(open(touched.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
          unlink(touched.c_str());
          changedAt = now;
          step = kRemove;
        } else if (step == kRemove) {
          if (now.tv_sec != changedAt.tv_sec) {
            step = kAwaitSecond;  // too late for this second: again
            return;
          }
          for (const auto& entry :
               std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".sock") {
              std::filesystem::remove(entry.path());
            }
          }
          step = kDone;
          firing.invalidate();
          post = platform::Timer::scheduledTimerWithTimeInterval(
              0.1, false, [&](platform::Timer&) {
                poster = testing_support::spawn(
                    {POST_TOOL_EXE, "com.x.GracefulQuit"},
                    {"HOME=" + mount.path});
              });
        }
      });
  int ticks = 250;
  auto watchdog = platform::Timer::scheduledTimerWithTimeInterval(
      0.02, true, [&](platform::Timer& firing) {
        if (!listener.onMainThread.empty() || --ticks <= 0) {
          platform::DistributedNotificationCenter::defaultCenter()
              .removeObserver(&listener);
          firing.invalidate();
          timer->invalidate();
        }
      });
  platform::RunLoop::mainRunLoop().run();
  EXPECT_EQ(step, kDone);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
  if (poster > 0) {
    EXPECT_EQ(testing_support::waitForExit(poster, 5s), 0);
  }
}

TEST_F(DistNoteTest, ThePosterSaysHowManyReceiversGotIt) {
  ASSERT_TRUE(folderIsReady());
  EXPECT_NE(testing_support::runAndCapture({POST_TOOL_EXE, "com.x.Other"})
                .find("no receiver was listening"),
            std::string::npos);
  Listener first;
  Listener second;
  listenForQuit(first);
  listenForQuit(second);
  EXPECT_NE(testing_support::runAndCapture({POST_TOOL_EXE, "com.x.Other"})
                .find("to 2 receivers"),
            std::string::npos);
  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  center.removeObserver(&first);
  center.removeObserver(&second);
}

// A socket file in the folder whose socket is connected to a peer of its
// own answers EPERM to everyone else: it is nobody's receiver, and the post
// still reaches the real one.
TEST_F(DistNoteTest, ASocketConnectedElsewhereIsNoReceiver) {
  Listener listener;
  listenForQuit(listener);
  TempDir elsewhere;
  const auto [peer, peerAddress] = boundSocket(elsewhere.path() + "/peer");
  const auto [taken, takenAddress] = boundSocket(folder_ + "/1-0.sock");
  ASSERT_EQ(connect(taken, reinterpret_cast<const sockaddr*>(&peerAddress),
                    sizeof peerAddress),
            0);
  const pid_t poster =
      testing_support::spawn({POST_TOOL_EXE, "com.x.GracefulQuit"});
  runUntilHandledOrTimeout(listener, 5);
  EXPECT_EQ(listener.onMainThread.size(), 1u);
  EXPECT_EQ(testing_support::waitForExit(poster, 5s), 0);
  close(taken);
  close(peer);
}

// Receivers whose queues stay full share one deadline: a post to many of
// them gives up after about a second in all, not a second each.
TEST_F(DistNoteTest, StuckReceiversShareOneDeadline) {
  ASSERT_TRUE(folderIsReady());
  std::vector<int> stuck;
  for (int i = 0; i < 20; ++i) {
    stuck.push_back(
        boundSocket(folder_ + "/2-" + std::to_string(i) + ".sock").first);
  }
  // Fills every queue: each post waits for the full ones, then fails.
  std::string problem;
  for (int i = 0; i < 64; ++i) {
    if (!platform::linux_backend::postDistributedNotification(
            "com.x.Fill", std::nullopt, &problem)) {
      break;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t poster = testing_support::spawn({POST_TOOL_EXE, "com.x.Other"});
  // Twenty one-second waits in turn would take twenty seconds.
  EXPECT_EQ(testing_support::waitForExit(poster, 10s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  for (int fd : stuck) {
    close(fd);
  }
}

// Every process of the user finds the same folder, in the home folder,
// whatever its environment says of a runtime folder (cron, su and services
// set none): a post from any of them reaches an observer of any other.
TEST_F(DistNoteTest, EveryEnvironmentOfTheUserFindsTheSameFolder) {
  TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  testing_support::ScopedEnv runtimeVariable("XDG_RUNTIME_DIR",
                                             runtime.path().c_str());
  Listener listener;
  listenForQuit(listener);
  for (const std::string& variable :
       {std::string("XDG_RUNTIME_DIR="), "XDG_RUNTIME_DIR=" + runtime.path(),
        std::string("XDG_RUNTIME_DIR=/run/user/0")}) {
    const std::string output = testing_support::runAndCapture(
        {POST_TOOL_EXE, "com.x.Other"}, {variable});
    EXPECT_NE(output.find("to 1 receiver"), std::string::npos)
        << variable << ": " << output;
  }
  platform::DistributedNotificationCenter::defaultCenter().removeObserver(
      &listener);
}

// The folder lies in the home folder, where no other user can create it
// first: a name taken in /tmp changes nothing.
TEST_F(DistNoteTest, TheFolderIsTheUsersAlone) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can take a folder name for another user";
  }
  const std::string taken = "/tmp/distnote-" + std::to_string(geteuid());
  const bool made = mkdir(taken.c_str(), 0700) == 0;
  ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
  testing_support::ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", nullptr);

  Listener listener;
  listenForQuit(listener);
  const std::string output =
      testing_support::runAndCapture({POST_TOOL_EXE, "com.x.GracefulQuit"});
  platform::DistributedNotificationCenter::defaultCenter().removeObserver(
      &listener);
  if (made) {
    rmdir(taken.c_str());
  } else {
    chown(taken.c_str(), 0, 0);
  }
  EXPECT_NE(output.find("to 1 receiver"), std::string::npos) << output;
  struct stat folder {};
  ASSERT_EQ(lstat(folder_.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

struct UnsafeFolder {
  const char* name;
  void (*make)(const std::string& folder, const std::string& elsewhere);
  bool needsRoot;
};

void PrintTo(const UnsafeFolder& unsafeFolder, std::ostream* out) {
  *out << unsafeFolder.name;
}

class UnsafeFolderTest : public DistNoteTest,
                         public ::testing::WithParamInterface<UnsafeFolder> {};

TEST_P(UnsafeFolderTest, IsNeitherListenedOnNorPostedTo) {
  if (GetParam().needsRoot && geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  TempDir elsewhere;
  GetParam().make(folder_, elsewhere.path());

  Listener listener;
  listenForQuit(listener);
  EXPECT_TRUE(sockets().empty());
  std::string problem;
  EXPECT_FALSE(platform::linux_backend::postDistributedNotification(
      "com.x.GracefulQuit", std::nullopt, &problem));
  EXPECT_FALSE(problem.empty());

  const pid_t poster =
      testing_support::spawn({POST_TOOL_EXE, "com.x.GracefulQuit"});
  EXPECT_EQ(testing_support::waitForExit(poster, 5s), 1);
  platform::DistributedNotificationCenter::defaultCenter().removeObserver(
      &listener);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafeFolderTest,
    ::testing::Values(
        UnsafeFolder{
            "SymbolicLink",
            [](const std::string& folder, const std::string& elsewhere) {
              chmod(elsewhere.c_str(), 0700);
              ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
            },
            false},
        UnsafeFolder{"OpenToGroup",
                     [](const std::string& folder, const std::string&) {
                       mkdir(folder.c_str(), 0700);
                       chmod(folder.c_str(), 0750);
                     },
                     false},
        UnsafeFolder{"OpenToOthers",
                     [](const std::string& folder, const std::string&) {
                       mkdir(folder.c_str(), 0700);
                       chmod(folder.c_str(), 0703);
                     },
                     false},
        UnsafeFolder{"OwnedBySomeoneElse",
                     [](const std::string& folder, const std::string&) {
                       mkdir(folder.c_str(), 0700);
                       ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
                     },
                     true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
