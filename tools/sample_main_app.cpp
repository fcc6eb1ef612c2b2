// A sample main application for Linux, run from a real bundle: it switches
// the agent's duty on, starts its embedded agent unless one runs, and on
// SIGTERM or SIGINT switches the duty off and posts the graceful quit.
//
// A bundle that holds Contents/Resources/dies-at-start plays a main
// application that crashes at start. When QUORVANTIS_SAMPLE_LOG names a file,
// each step is appended to it as a timestamped line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "agent/agent_config.h"
#include "agent/agent_flag.h"
#include "platform/linux/distnote.h"
#include "platform/macos_services.h"

namespace {

constexpr char kEmbeddedAgent[] =
    "Contents/Library/LoginItems/QuorvantisAgent.app";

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
      << millis << " main application [" << getpid() << "] " << message << "\n";
}

bool makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);;
       slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

// Written whole to a temporary file and renamed, so the agent never reads a
// half-written flag.
bool writeFlag(const platform::FileURL& flagFile, const char* value) {
  platform::FileURL folder = flagFile;
  folder.removeLastPathComponent();
  if (!makeFolders(folder.path())) {
    return false;
  }
  const std::string temporary = flagFile.path() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << value << "\n";
    if (!out.flush()) {
      return false;
    }
  }
  return std::rename(temporary.c_str(), flagFile.path().c_str()) == 0;
}

void startAgentUnlessRunning(const platform::FileURL& bundle) {
  if (!platform::RunningApplication::runningApplicationsWithBundleIdentifier(
           agent_config::kAgentBundleId)
           .empty()) {
    log("agent already running");
    return;
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  platform::WorkspaceOpenConfiguration configuration;
  configuration.setActivates(false);
  platform::Workspace::sharedWorkspace().openApplicationAtURL(
      bundle.URLByAppendingPathComponent(kEmbeddedAgent), configuration,
      [&](std::optional<platform::RunningApplication> agent,
          std::optional<platform::Error> error) {
        log(agent ? "started agent pid " +
                        std::to_string(agent->processIdentifier())
                  : "cannot start agent: " + error->localizedDescription);
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
      });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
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

  // Blocked before any thread exists, so that only sigwait sees them.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGTERM);
  sigaddset(&quitSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

  const auto container = platform::FileManager::defaultManager()
                             .containerURLForSecurityApplicationGroupIdentifier(
                                 agent_config::kAppGroupId);
  if (!container) {
    log("no group container; giving up");
    return 1;
  }
  const platform::FileURL flagFile =
      container->URLByAppendingPathComponent(agent_flag::kRelativePath);
  if (!writeFlag(flagFile, "TRUE")) {
    log("cannot write " + flagFile.path());
    return 1;
  }
  log("started, flag TRUE");
  startAgentUnlessRunning(bundle);

  int received = 0;
  sigwait(&quitSignals, &received);
  log(std::string("asked to quit (") + strsignal(received) + ")");
  writeFlag(flagFile, "FALSE");
  std::string problem;
  if (!platform::linux_backend::postDistributedNotification(
          agent_config::kGracefulQuitNotificationName, std::nullopt,
          &problem)) {
    log("cannot post the graceful quit: " + problem);
  }
  log("flag FALSE, graceful quit posted, exiting");
  return 0;
}
