// One keep-alive check on the Linux backend with the flag on and the main
// application running, the running-applications query it makes (which
// follows the process it found last), the full walk of /proc that the first
// query makes and the floor under that walk: a bare loop over every
// /proc/*/exe link.
//
// The process's resident memory before and after 100,000 checks is reported
// as counters, to show that a check keeps nothing it allocates.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_config.h"
#include "agent/agent_controller.h"
#include "platform/linux/running_applications.h"
#include "platform/macos_services.h"
#include "tests/support/agent_controller_access.h"
#include "tests/support/plist_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A main application running from a real bundle, and a flag file saying
// TRUE, under a temporary HOME; all gone again at exit.
class Scene {
 public:
  Scene() {
    char pattern[] = "/tmp/quorvantis-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("HOME", root_.c_str(), 1);
    const fs::path flag = fs::path(root_) / "Library/Group Containers" /
                          agent_config::kAppGroupId /
                          "Library/Application Support/Quorvantis";
    fs::create_directories(flag);
    std::ofstream(flag / ".quorvantis.agent") << "TRUE\n";

    const fs::path bundle = fs::path(root_) / "Main.app/Contents";
    fs::create_directories(bundle / "MacOS");
    std::ofstream(bundle / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        << agent_config::kMainAppBundleId
        << "</string><key>CFBundleExecutable</key><string>Main</string>"
           "</dict></plist>\n";
    const fs::path exe = bundle / "MacOS/Main";
    fs::copy_file("/bin/sleep", exe);
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("3600"),
                    nullptr};
    posix_spawn(&mainApp_, exe.c_str(), nullptr, nullptr, argv, environ);
  }
  ~Scene() {
    kill(mainApp_, SIGKILL);
    waitpid(mainApp_, nullptr, 0);
    fs::remove_all(root_);
  }

 private:
  std::string root_;
  pid_t mainApp_ = -1;
};

Scene& scene() {
  static Scene instance;
  return instance;
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs `checks` checks on `controller` once per benchmark iteration and
// reports the resident size before, at its peak during, and after them.
void checkAndReportMemory(benchmark::State& state, AgentController& controller,
                          int checks) {
  const long before = residentKiB();
  long peak = before;
  for (auto _ : state) {
    for (int check = 0; check < checks; ++check) {
      controller.checkMainApp();
      peak = std::max(peak, residentKiB());
    }
  }
  const long after = residentKiB();
  state.counters["rss_before_KiB"] = static_cast<double>(before);
  state.counters["rss_peak_KiB"] = static_cast<double>(peak);
  state.counters["rss_growth_KiB"] = static_cast<double>(after - before);
}

void BM_CheckMainApp(benchmark::State& state) {
  scene();
  AgentController controller;
  for (auto _ : state) {
    controller.checkMainApp();
  }
  if (AgentControllerTestAccess::consecutiveRelaunches(controller) != 0) {
    state.SkipWithError("the main application was not seen running");
  }
}
BENCHMARK(BM_CheckMainApp);

void BM_RunningApplicationsQuery(benchmark::State& state) {
  scene();
  for (auto _ : state) {
    auto apps =
        platform::RunningApplication::runningApplicationsWithBundleIdentifier(
            agent_config::kMainAppBundleId);
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_RunningApplicationsQuery);

// The query as it is made when it follows nothing yet: a walk of /proc.
void BM_RunningApplicationsFullWalk(benchmark::State& state) {
  scene();
  for (auto _ : state) {
    auto apps = platform::linux_backend::applicationsByFullWalk(
        agent_config::kMainAppBundleId);
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_RunningApplicationsFullWalk);

// Reads every /proc/*/exe link once: what any scan of /proc must do.
void readEveryExeLink() {
  char target[4096];
  DIR* proc = opendir("/proc");
  const int procFd = dirfd(proc);
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
      continue;
    }
    char link[64];
    std::snprintf(link, sizeof link, "%.32s/exe", entry->d_name);
    benchmark::DoNotOptimize(readlinkat(procFd, link, target, sizeof target));
  }
  closedir(proc);
}

void BM_ProcExeFloor(benchmark::State& state) {
  scene();
  for (auto _ : state) {
    readEveryExeLink();
  }
}
BENCHMARK(BM_ProcExeFloor);

// The full walk meeting a process whose first thread has ended while
// another runs on: its executable link is read from that other thread's.
void BM_FullWalkMeetingAProcessWhoseFirstThreadEnded(benchmark::State& state) {
  scene();
  const pid_t child = fork();
  if (child == 0) {
    std::thread([] {
      for (;;) {
        pause();
      }
    }).detach();
    pthread_exit(nullptr);
  }
  for (auto _ : state) {
    auto apps = platform::linux_backend::applicationsByFullWalk(
        agent_config::kMainAppBundleId);
    benchmark::DoNotOptimize(apps);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_FullWalkMeetingAProcessWhoseFirstThreadEnded);

void BM_MemoryOver100000Checks(benchmark::State& state) {
  scene();
  AgentController controller;
  for (int warmUp = 0; warmUp < 1000; ++warmUp) {
    controller.checkMainApp();
  }
  const long before = residentKiB();
  for (auto _ : state) {
    for (int check = 0; check < 100'000; ++check) {
      controller.checkMainApp();
    }
  }
  const long after = residentKiB();
  state.counters["rss_before_KiB"] = static_cast<double>(before);
  state.counters["rss_after_KiB"] = static_cast<double>(after);
  state.counters["rss_growth_KiB"] = static_cast<double>(after - before);
}
BENCHMARK(BM_MemoryOver100000Checks)->Iterations(1)->Unit(benchmark::kSecond);

// A hostile flag file: 4 GiB, sparse, so it costs no disk. A check must
// refuse it by its size, neither reading it nor keeping anything of it.
void BM_MemoryOver1000ChecksOfA4GiBFlag(benchmark::State& state) {
  scene();
  const fs::path flag = fs::path(std::getenv("HOME")) /
                        "Library/Group Containers" / agent_config::kAppGroupId /
                        "Library/Application Support/Quorvantis/"
                        ".quorvantis.agent";
  fs::resize_file(flag, std::uintmax_t{4} << 30);
  AgentController controller;
  controller.checkMainApp();
  checkAndReportMemory(state, controller, 1000);
  std::ofstream(flag, std::ios::trunc) << "TRUE\n";
}
BENCHMARK(BM_MemoryOver1000ChecksOfA4GiBFlag)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Processes of the user, each running /bin/sleep from a bundle of its own
// under HOME (named <prefix><i>.app) whose Info.plist is the given text.
class BundledProcesses {
 public:
  BundledProcesses(const std::string& prefix,
                   const std::vector<std::string>& plists, int count)
      : root_(std::getenv("HOME")), prefix_(prefix) {
    for (int i = 0; i < count; ++i) {
      const fs::path bundle = contents(i);
      fs::create_directories(bundle / "MacOS");
      std::ofstream(bundle / "Info.plist", std::ios::binary)
          << plists[static_cast<std::size_t>(i) % plists.size()];
      fs::copy_file("/bin/sleep", bundle / "MacOS/X");
      pids_.push_back(start(i));
    }
  }
  ~BundledProcesses() { stop(); }

  // Ends every process and starts it again: processes the scan has not met.
  void restart() {
    stop();
    for (int i = 0; i < static_cast<int>(pids_.size()); ++i) {
      pids_[static_cast<std::size_t>(i)] = start(i);
    }
  }

 private:
  fs::path contents(int i) const {
    return root_ / (prefix_ + std::to_string(i) + ".app/Contents");
  }
  pid_t start(int i) const {
    const fs::path exe = contents(i) / "MacOS/X";
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("3600"),
                    nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
    return pid;
  }
  void stop() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  fs::path root_;
  std::string prefix_;
  std::vector<pid_t> pids_;
};

// Twenty processes of the user running from bundles whose Info.plist files
// are the hostile kinds: shared binary objects that expand to 2^24 values,
// one leaf shared 250,000 times, a string of 50,000 entities, and an
// ordinary-looking file near the size limit. Every check meets all of them.
BundledProcesses& hostileBundles() {
  scene();
  static BundledProcesses instance(
      "Hostile",
      {plist_fixtures::binarySharedLevels(24),
       plist_fixtures::binarySharedLeaf(250000),
       plist_fixtures::xmlInfo("com.x", "X",
                               "<key>A</key><string>" +
                                   plist_fixtures::repeated("&amp;", 50000) +
                                   "</string>"),
       plist_fixtures::xmlInfo("com.x", "X",
                               plist_fixtures::manyEntries(250 * 1024))},
      20);
  return instance;
}

void BM_CheckWith20HostileBundles(benchmark::State& state) {
  hostileBundles();
  AgentController controller;
  for (auto _ : state) {
    controller.checkMainApp();
  }
  if (AgentControllerTestAccess::consecutiveRelaunches(controller) != 0) {
    state.SkipWithError("the main application was not seen running");
  }
}
BENCHMARK(BM_CheckWith20HostileBundles)->Unit(benchmark::kMicrosecond);

// A steady check follows the main application and meets none of them; the
// walk it makes when the main application has gone meets them all.
void BM_WalkWith20HostileBundles(benchmark::State& state) {
  hostileBundles();
  for (auto _ : state) {
    auto apps = platform::linux_backend::applicationsByFullWalk(
        agent_config::kMainAppBundleId);
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_WalkWith20HostileBundles)->Unit(benchmark::kMicrosecond);

// The first walk that meets them judges every file once; it is the most a
// walk costs until new processes start from them.
void BM_FirstWalkWith20FreshHostileBundles(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // New processes: each one's bundle is judged when the walk meets it.
    hostileBundles().restart();
    state.ResumeTiming();
    auto apps = platform::linux_backend::applicationsByFullWalk(
        agent_config::kMainAppBundleId);
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_FirstWalkWith20FreshHostileBundles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_MemoryOver1000WalksWith20HostileBundles(benchmark::State& state) {
  hostileBundles();
  for (int warmUp = 0; warmUp < 100; ++warmUp) {
    platform::linux_backend::applicationsByFullWalk(
        agent_config::kMainAppBundleId);
  }
  const long before = residentKiB();
  long peak = before;
  for (auto _ : state) {
    for (int walk = 0; walk < 1000; ++walk) {
      platform::linux_backend::applicationsByFullWalk(
          agent_config::kMainAppBundleId);
      peak = std::max(peak, residentKiB());
    }
  }
  state.counters["rss_before_KiB"] = static_cast<double>(before);
  state.counters["rss_peak_KiB"] = static_cast<double>(peak);
  state.counters["rss_growth_KiB"] =
      static_cast<double>(residentKiB() - before);
}
BENCHMARK(BM_MemoryOver1000WalksWith20HostileBundles)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 6,000 processes of the user, each from a bundle of its own: once the scan
// has met them all, a check reads /proc and nothing else, and keeps nothing.
BundledProcesses& manyBundles() {
  scene();
  static BundledProcesses instance(
      "Many", {plist_fixtures::xmlInfo("com.example.many", "X", "")}, 6000);
  return instance;
}

void BM_ProcExeFloorWith6000Bundles(benchmark::State& state) {
  manyBundles();
  for (auto _ : state) {
    readEveryExeLink();
  }
}
BENCHMARK(BM_ProcExeFloorWith6000Bundles)->Unit(benchmark::kMillisecond);

// The walk a check makes when the process it followed has gone, with 6,000
// bundle processes to look at (each judged already).
void BM_FullWalkWith6000Bundles(benchmark::State& state) {
  manyBundles();
  for (int warmUp = 0; warmUp < 30; ++warmUp) {
    platform::linux_backend::applicationsByFullWalk(
        agent_config::kMainAppBundleId);
  }
  for (auto _ : state) {
    auto apps = platform::linux_backend::applicationsByFullWalk(
        agent_config::kMainAppBundleId);
    benchmark::DoNotOptimize(apps);
  }
}
BENCHMARK(BM_FullWalkWith6000Bundles)->Unit(benchmark::kMillisecond);

void BM_CheckWith6000Bundles(benchmark::State& state) {
  manyBundles();
  // The first queries judge every bundle, a second's worth at a time.
  for (int warmUp = 0; warmUp < 30; ++warmUp) {
    platform::RunningApplication::runningApplicationsWithBundleIdentifier(
        agent_config::kMainAppBundleId);
  }
  AgentController controller;
  controller.checkMainApp();
  const long before = residentKiB();
  for (auto _ : state) {
    controller.checkMainApp();
  }
  state.counters["rss_growth_KiB"] =
      static_cast<double>(residentKiB() - before);
  if (AgentControllerTestAccess::consecutiveRelaunches(controller) != 0) {
    state.SkipWithError("the main application was not seen running");
  }
}
BENCHMARK(BM_CheckWith6000Bundles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
