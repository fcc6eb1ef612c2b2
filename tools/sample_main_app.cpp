// A sample main application for Linux, run from a real bundle, built on the
// keep-alive kit. At start it resumes the keep-alive as the user left it
// (with the autostart entry registered: flag TRUE, the embedded agent started
// unless one runs; without it, nothing). The user's quit (SIGINT) pauses it
// (flag FALSE, every agent ended) before exiting; a session's end (SIGTERM,
// which a logout, restart or shutdown sends every process of the session)
// tells the agent that the session ends, so that it does not open the
// application again meanwhile, and exits leaving keep-alive on, so that the
// agent the autostart entry starts at the next login opens it again.
//
// A bundle that holds Contents/Resources/dies-at-start plays a main
// application that crashes at start. When QUORVANTIS_SAMPLE_LOG names a file,
// each step is appended to it as a timestamped line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "kit/keepalive.h"
#include "platform/macos_services.h"
#include "tools/readable.h"

namespace {

void log(const std::string& message) {
  const char* path = std::getenv("QUORVANTIS_SAMPLE_LOG");
  if (path == nullptr || path[0] == '\0') {
    return;
  }
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch())
                          .count() %
                      1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::ofstream(path, std::ios::app)
      << stamp << "." << (millis < 100 ? (millis < 10 ? "00" : "0") : "")
      << millis << " main application [" << getpid() << "] "
      << keepalive::readable(message) << "\n";
}

}  // namespace

int main() {
  const platform::FileURL bundle = platform::Bundle::mainBundle().bundleURL();
  struct stat marker {};
  if (stat((bundle.path() + "/Contents/Resources/dies-at-start").c_str(),
           &marker) == 0) {
    log("started, and dies at start");
    return 1;
  }

  // Blocked before any thread exists, so that only sigwait sees them; and
  // waited for at once on a thread of their own, so that the first to come
  // decides even while the application is busy. Once both are pending,
  // sigwait would give the lower number first: SIGINT, whatever came first.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGTERM);
  sigaddset(&quitSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
  std::promise<int> firstSignal;
  std::thread([&quitSignals, &firstSignal] {
    int received = 0;
    sigwait(&quitSignals, &received);
    firstSignal.set_value(received);
    // Later ones are taken too, and change nothing.
    for (;;) {
      sigwait(&quitSignals, &received);
    }
  }).detach();

  keepalive::KeepAlive keepAlive(bundle.path());
  const keepalive::Outcome resumed = keepAlive.resume();
  for (const std::string& step : resumed.steps) {
    log(step);
  }
  if (!resumed.ok) {
    log("cannot resume the keep-alive: " + resumed.error);
  }
  log("started");

  const int received = firstSignal.get_future().get();
  if (received == SIGTERM) {
    // The agent outlives the application by a moment, or longer when the
    // session keeps it: told, it does not open the application again.
    const keepalive::Outcome kept = keepAlive.pauseUnless(true);
    for (const std::string& step : kept.steps) {
      log(step);
    }
    log("the session ends: exiting, keep-alive left as it is");
    return 0;
  }
  log(std::string("the user quits (") + strsignal(received) + ")");
  const keepalive::Outcome paused = keepAlive.pause();
  for (const std::string& step : paused.steps) {
    log(step);
  }
  if (!paused.ok) {
    log("cannot pause the keep-alive: " + paused.error);
  }
  log("keep-alive paused, exiting");
  return 0;
}
