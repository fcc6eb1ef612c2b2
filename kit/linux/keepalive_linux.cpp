// The keep-alive kit on Linux: the login item is an entry of the freedesktop
// autostart specification, and the container, the broadcast and the running
// applications are those of the agent's own Linux backend.
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "kit/keepalive.h"
#include "kit/keepalive_platform.h"
#include "kit/linux/desktop_entry.h"
#include "platform/linux/distnote.h"
#include "platform/linux/home_folder.h"
#include "platform/linux/plist_limits.h"
#include "platform/macos_services.h"
#include "platform/posix/posix_values.h"

namespace keepalive::system {
namespace {

namespace fs = std::filesystem;

// How long registering waits for the agent it starts.
constexpr auto kStartWait = std::chrono::seconds(15);

std::optional<std::string> autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    return std::string(config) + "/autostart";
  }
  const auto home = platform::linux_backend::homeFolder();
  if (!home) {
    return std::nullopt;
  }
  return *home + "/.config/autostart";
}

std::optional<std::string> entryPath(const Agent& agent) {
  const auto folder = autostartFolder();
  if (!folder) {
    return std::nullopt;
  }
  return *folder + "/" + agent.bundleId + ".desktop";
}

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), {});
  return text;
}

bool isSwitchedOff(const std::string& entry) {
  return desktop_entry::value(entry, "Hidden") == "true" ||
         desktop_entry::value(entry, "X-GNOME-Autostart-enabled") == "false";
}

// Starts the agent unless one runs, and waits for the outcome.
std::string startAgent(const Agent& agent) {
  if (!runningPids(agent.bundleId).empty()) {
    return {};
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::string error;
  platform::WorkspaceOpenConfiguration configuration;
  configuration.setActivates(false);
  platform::Workspace::sharedWorkspace().openApplicationAtURL(
      platform::FileURL::fileURLWithPath(agent.bundlePath), configuration,
      [&](std::optional<platform::RunningApplication> app,
          std::optional<platform::Error> failure) {
        std::lock_guard lock(mutex);
        if (!app) {
          error = failure ? failure->localizedDescription
                          : std::string("the agent did not start");
        }
        finished = true;
        done.notify_one();
      });
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, kStartWait, [&] { return finished; })) {
    return "the agent did not start within 15 seconds";
  }
  return error;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readInfoStrings(
    const std::string& path) {
  const std::optional<platform::Data> data =
      platform::Data::dataWithContentsOfURL(
          platform::FileURL::fileURLWithPath(path), 0, nullptr,
          platform::linux_backend::kMaxInfoPlistLength);
  if (!data) {
    return std::nullopt;
  }
  const auto root = platform::linux_backend::parsePlistWithinLimits(
      platform::posix::bytesOf(*data));
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  std::map<std::string, std::string> strings;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root.get(), &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t node = nullptr;
    plist_dict_next_item(root.get(), iterator, &key, &node);
    if (key == nullptr) {
      break;
    }
    if (plist_get_node_type(node) == PLIST_STRING) {
      uint64_t length = 0;
      const char* value = plist_get_string_ptr(node, &length);
      if (value != nullptr) {
        strings[key] = std::string(value, static_cast<std::size_t>(length));
      }
    }
    std::free(key);
  }
  std::free(iterator);
  return strings;
}

std::optional<std::string> containerPath(const std::string& appGroupId) {
  const auto url =
      platform::FileManager::defaultManager()
          .containerURLForSecurityApplicationGroupIdentifier(appGroupId);
  if (!url) {
    return std::nullopt;
  }
  return url->path();
}

LoginItemReport loginItemStatus(const Agent& agent) {
  const auto path = entryPath(agent);
  if (!path) {
    return {LoginItem::kNotRegistered,
            "no home folder for the autostart entry"};
  }
  const auto entry = readSmallFile(*path);
  if (!entry) {
    return {LoginItem::kNotRegistered, "no autostart entry at " + *path};
  }
  const auto exec = desktop_entry::value(*entry, "Exec");
  const auto arguments =
      exec ? desktop_entry::execArguments(*exec) : std::nullopt;
  if (!arguments || arguments->empty() ||
      arguments->front() != agent.executablePath) {
    return {LoginItem::kNotRegistered,
            "the autostart entry " + *path + " runs something else"};
  }
  if (isSwitchedOff(*entry)) {
    return {LoginItem::kRequiresApproval,
            "the autostart entry " + *path + " is switched off"};
  }
  return {LoginItem::kEnabled, "autostart entry " + *path};
}

std::optional<std::string> whyLoginItemIsOutOfReach(const Agent&,
                                                    const std::string&) {
  return std::nullopt;  // autostart entries belong to the user, not an app
}

std::string registerLoginItem(const Agent& agent) {
  const auto path = entryPath(agent);
  if (!path) {
    return "no home folder for the autostart entry";
  }
  // As on macOS, registering does not override a user who switched the
  // item off: it then requires their approval.
  const auto existing = readSmallFile(*path);
  if (existing && isSwitchedOff(*existing) &&
      loginItemStatus(agent).state == LoginItem::kRequiresApproval) {
    return {};
  }
  const std::string text = desktop_entry::autostartEntry(
      fs::path(agent.bundlePath).stem().string(), agent.executablePath);
  if (std::string error = writeFileWhole(*path, text); !error.empty()) {
    return error;
  }
  return startAgent(agent);
}

std::string unregisterLoginItem(const Agent& agent) {
  const auto path = entryPath(agent);
  if (!path || unlink(path->c_str()) == 0 || errno == ENOENT) {
    return {};
  }
  return "cannot remove " + *path + ": " + std::strerror(errno);
}

std::string postGracefulQuit(const std::string& name) {
  std::string problem;
  if (!platform::linux_backend::postDistributedNotification(name, std::nullopt,
                                                            &problem)) {
    return problem;
  }
  return {};
}

std::vector<int> runningPids(const std::string& bundleId) {
  std::vector<int> pids;
  for (const auto& app :
       platform::RunningApplication::runningApplicationsWithBundleIdentifier(
           bundleId)) {
    pids.push_back(app.processIdentifier());
  }
  return pids;
}

std::string approvalAdvice() {
  return "the user switched the autostart entry off: switch it on again in "
         "the desktop's startup applications";
}

}  // namespace keepalive::system
