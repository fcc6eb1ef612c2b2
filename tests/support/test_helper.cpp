// A small program the integration tests start as a separate process:
//   test_helper sleep              waits until killed
//   test_helper undumpable         makes itself non-dumpable, then waits
//   test_helper bundle-url         prints the bundle location it sees
//   test_helper post NAME [OBJECT] posts a distributed notification; on
//                                  failure prints the reason and exits 1
//   test_helper open-at NS BUNDLE  opens BUNDLE at the CLOCK_REALTIME instant
//                                  NS (nanoseconds); exits 0 once an
//                                  application was given, 1 otherwise
//   test_helper as-nobody PROGRAM [ARG...]
//                                  runs PROGRAM as user 65534 (root only),
//                                  its standard error on standard output
//   test_helper open-without-threads BUNDLE
//                                  as an ordinary user (dropping to 65534
//                                  when root) allowed no further thread,
//                                  opens BUNDLE; exits 0 once the completion
//                                  has an error, 1 when it has an
//                                  application, 3 when it never comes
//   test_helper scan-undumpable ID EXE
//                                  as an ordinary user (dropping to 65534
//                                  when root), starts EXE undumpable and
//                                  exits 0 when ID is then seen running
//   test_helper read-own-bundle    reads its own bundle's Info.plist over and
//                                  over, each time in a reading process,
//                                  until killed
#include <grp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/bundle_reader.h"
#include "platform/linux/distributed_notifications.h"
#include "platform/linux/processes.h"
#include "platform/macos_services.h"

namespace {

[[noreturn]] void waitForever() {
  for (;;) {
    pause();
  }
}

enum class Outcome { kApplication, kError, kNothing };

// Opens `bundle` and waits up to 20 s for the completion.
Outcome openAndWait(const char* bundle) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Outcome> outcome;
  platform::WorkspaceOpenConfiguration configuration;
  platform::Workspace::sharedWorkspace().openApplicationAtURL(
      platform::FileURL::fileURLWithPath(bundle), configuration,
      [&](std::optional<platform::RunningApplication> app,
          std::optional<platform::Error>) {
        std::lock_guard lock(mutex);
        outcome = app ? Outcome::kApplication : Outcome::kError;
        done.notify_one();
      });
  std::unique_lock lock(mutex);
  done.wait_for(lock, std::chrono::seconds(20),
                [&] { return outcome.has_value(); });
  return outcome.value_or(Outcome::kNothing);
}

int openAt(long long instant, const char* bundle) {
  const timespec at{static_cast<time_t>(instant / 1'000'000'000),
                    static_cast<long>(instant % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
  return openAndWait(bundle) == Outcome::kApplication ? 0 : 1;
}

bool becomeNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
    std::perror("cannot become an ordinary user");
    return false;
  }
  return true;
}

int openWithoutThreads(const char* bundle) {
  if (geteuid() == 0 && !becomeNobody()) {
    return 2;
  }
  const rlimit one{1, 1};
  if (setrlimit(RLIMIT_NPROC, &one) != 0) {
    std::perror("setrlimit");
    return 2;
  }
  switch (openAndWait(bundle)) {
    case Outcome::kError:
      return 0;
    case Outcome::kApplication:
      return 1;
    case Outcome::kNothing:
      break;
  }
  return 3;
}

int scanUndumpable(const std::string& id, const char* exe) {
  if (geteuid() == 0 && !becomeNobody()) {
    return 2;
  }
  const pid_t app = fork();
  if (app == 0) {
    execl(exe, exe, "undumpable", nullptr);
    _exit(127);
  }
  int seen = 1;
  for (int attempt = 0; attempt < 250 && seen != 0; ++attempt) {
    usleep(20'000);
    seen =
        platform::RunningApplication::runningApplicationsWithBundleIdentifier(
            id)
                .empty()
            ? 1
            : 0;
  }
  kill(app, SIGKILL);
  waitpid(app, nullptr, 0);
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "sleep";
  if (mode == "bundle-url") {
    std::printf("%s\n",
                platform::Bundle::mainBundle().bundleURL().path().c_str());
    return 0;
  }
  if (mode == "post" && argc >= 3) {
    std::string problem;
    const bool posted = platform::linux_backend::postDistributedNotification(
        argv[2],
        argc > 3 ? std::optional<std::string_view>(argv[3]) : std::nullopt,
        &problem);
    if (!posted) {
      std::printf("%s\n", problem.c_str());
    }
    return posted ? 0 : 1;
  }
  if (mode == "open-at" && argc == 4) {
    return openAt(std::atoll(argv[2]), argv[3]);
  }
  if (mode == "as-nobody" && argc >= 3) {
    if (!becomeNobody()) {
      return 2;
    }
    dup2(1, 2);
    execv(argv[2], argv + 2);
    return 127;
  }
  if (mode == "open-without-threads" && argc == 3) {
    // Ends without the exit handlers: a leak checker's would need a thread
    // of its own, which this process may not have.
    std::_Exit(openWithoutThreads(argv[2]));
  }
  if (mode == "scan-undumpable" && argc == 4) {
    return scanUndumpable(argv[2], argv[3]);
  }
  // A test that looks inside a helper's window holds that helper there.
  if (const char* held = std::getenv("QUORVANTIS_TEST_HOLD")) {
    using platform::linux_backend::HeldHelper;
    platform::linux_backend::heldHelperForTesting =
        std::string_view(held) == "reader"     ? HeldHelper::kFileReader
        : std::string_view(held) == "launcher" ? HeldHelper::kLauncher
                                               : HeldHelper::kNone;
  }
  if (mode == "open-forever" && argc == 3) {
    for (;;) {
      openAndWait(argv[2]);
    }
  }
  if (mode == "read-own-bundle") {
    const std::string bundle =
        platform::Bundle::mainBundle().bundleURL().path();
    for (;;) {
      platform::linux_backend::readBundleInfos({bundle});
    }
  }
  if (mode == "exec-when" && argc >= 4) {
    // Runs as itself until the file argv[2] exists, then becomes argv[3]
    // under the same pid.
    while (access(argv[2], F_OK) != 0) {
      usleep(10'000);
    }
    execv(argv[3], argv + 3);
    return 127;
  }
  if (mode == "undumpable") {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  if (mode == "end-first-thread") {
    // The process runs on in a thread of its own; the kernel shows the
    // first one as a zombie, without an executable.
    std::thread(waitForever).detach();
    pthread_exit(nullptr);
  }
  waitForever();
}
