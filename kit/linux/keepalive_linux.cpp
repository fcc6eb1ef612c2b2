// The keep-alive kit on Linux: the login item is an entry of the freedesktop
// autostart specification, and the container, the broadcast and the running
// applications are those of the agent's own Linux backend.
#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/system_calls.h"
#include "kit/agent_processes.h"
#include "kit/keepalive_platform.h"
#include "kit/linux/desktop_entry.h"
#include "kit/linux/mount_info.h"
#include "kit/whole_file.h"
#include "platform/linux/services.h"
#include "platform/macos_services.h"
#include "platform/posix/posix_values.h"

namespace keepalive::system {
namespace {

namespace fs = std::filesystem;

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

// An autostart entry is a few hundred bytes; anything larger is not one.
constexpr std::size_t kMaxEntryLength = 64 * 1024;

struct EntryFile {
  std::optional<std::string> text;  // none when there is no entry
  std::string error;                // why what lies there cannot be read
};

// The executable that the entry `text` runs, or none when its Exec is
// missing or malformed.
std::optional<std::string> executableOf(const std::string& text) {
  const auto exec = desktop_entry::value(text, "Exec");
  const auto arguments =
      exec ? desktop_entry::execArguments(*exec) : std::nullopt;
  if (!arguments || arguments->empty()) {
    return std::nullopt;
  }
  return arguments->front();
}

// The entry at `path`, read as every file of the user's is: without
// blocking (a FIFO), only when it is a small regular file (not a device, a
// folder or a huge file), and only when it holds a desktop entry in UTF-8
// text; or one that is not UTF-8 but runs `executable` itself (an earlier
// version of the kit wrote such entries for a folder name that is not
// UTF-8), so that the kit can always remove what it wrote.
EntryFile readEntry(const std::string& path, const std::string& executable) {
  platform::Error error;
  const std::optional<platform::Data> data =
      platform::Data::dataWithContentsOfURL(
          platform::FileURL::fileURLWithPath(path), 0, &error, kMaxEntryLength);
  if (!data) {
    if (error.code == ENOENT || error.code == ENOTDIR) {
      return {};  // nothing lies there
    }
    const std::string why = error.code == EFBIG ? "it is larger than 64 KiB"
                            : error.code == EINVAL
                                ? "it is not a regular file"
                                : std::strerror(static_cast<int>(error.code));
    return {std::nullopt,
            "the autostart entry " + path + " cannot be read: " + why};
  }
  // The bytes themselves, so that the entry can be put back as it was.
  std::string text = platform::posix::bytesOf(*data);
  if (!platform::stringWithUTF8Data(*data) &&
      !(desktop_entry::hasMainGroup(text) &&
        executableOf(text) == executable)) {
    return {std::nullopt, "the autostart entry " + path + " is not UTF-8 text"};
  }
  if (!desktop_entry::hasMainGroup(text)) {
    return {std::nullopt, "the autostart entry " + path +
                              " is not a desktop entry: it has no "
                              "[Desktop Entry] group"};
  }
  return {std::move(text), {}};
}

// Whether `executable` is the executable of an agent with `agent`'s
// identifier, as another copy of the application embeds it: the
// CFBundleExecutable of a bundle .../<name>.app/Contents/MacOS/ whose
// Info.plist names the agent's identifier.
bool isAgentOf(const std::string& executable, const Agent& agent) {
  const fs::path path(executable);
  const fs::path macos = path.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      contents.parent_path().extension() != ".app") {
    return false;
  }
  const auto info = platform::linux_backend::readTopLevelStrings(
      (contents / "Info.plist").string());
  if (!info) {
    return false;
  }
  const auto id = info->find("CFBundleIdentifier");
  const auto name = info->find("CFBundleExecutable");
  struct stat status {};
  return id != info->end() && id->second == agent.bundleId &&
         name != info->end() && name->second == path.filename().string() &&
         stat(executable.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(executable.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readInfoStrings(
    const std::string& path) {
  return platform::linux_backend::readTopLevelStrings(path);
}

LoginItemReport loginItemStatus(const Agent& agent) {
  const auto path = entryPath(agent);
  if (!path) {
    return {LoginItem::kNotRegistered,
            "no home folder for the autostart entry"};
  }
  const EntryFile entry = readEntry(*path, agent.executablePath);
  if (!entry.error.empty()) {
    return {LoginItem::kNotRegistered, entry.error, entry.error};
  }
  if (!entry.text) {
    return {LoginItem::kNotRegistered, "no autostart entry at " + *path};
  }
  // The user's "off" holds whatever the entry runs: the application may
  // have moved since (an update to another path) and is still the user's.
  if (desktop_entry::isSwitchedOff(*entry.text)) {
    return {LoginItem::kRequiresApproval,
            "the autostart entry " + *path + " is switched off"};
  }
  const auto runs = executableOf(*entry.text);
  if (!runs) {
    return {LoginItem::kNotRegistered,
            "the autostart entry " + *path + " runs nothing the kit can read"};
  }
  if (*runs != agent.executablePath && !isAgentOf(*runs, agent)) {
    // The session's reader starts nothing whose executable is gone
    // ("executable specified in Exec= does not exist"), and what lies
    // there now may be anything.
    LoginItemReport report(
        LoginItem::kNotFound,
        "the autostart entry " + *path + " runs " + *runs +
            ", which is no agent of this application any more (moved or "
            "removed): nothing starts at the next login; resume points it "
            "at this copy");
    report.goneCopy = *runs;
    return report;
  }
  if (*runs != agent.executablePath) {
    // Named for this agent's identifier, it is the user's choice still,
    // as a login item known by its identifier is on macOS.
    LoginItemReport report(LoginItem::kEnabled,
                           "the autostart entry " + *path +
                               " runs another copy of the application (" +
                               *runs + "); resume points it at this one");
    report.otherCopy = *runs;
    return report;
  }
  return {LoginItem::kEnabled, "autostart entry " + *path};
}

std::optional<std::string> whyLoginItemIsOutOfReach(const Agent&,
                                                    const std::string&) {
  return std::nullopt;  // autostart entries belong to the user, not an app
}

StepError registerLoginItem(const Agent& agent) {
  const auto path = entryPath(agent);
  if (!path) {
    return {"no home folder for the autostart entry", std::nullopt};
  }
  const EntryFile before = readEntry(*path, agent.executablePath);
  if (!before.error.empty()) {
    return {before.error, std::nullopt};
  }
  // As on macOS, registering does not override a user who switched the
  // item off: it then requires their approval.
  if (before.text && desktop_entry::isSwitchedOff(*before.text)) {
    return {};
  }
  if (const auto why =
          desktop_entry::whySessionsCannotStart(agent.executablePath)) {
    return {"the agent's path " + agent.executablePath + " " + *why +
                ": rename the folder, or move the application to one whose "
                "path has none",
            std::nullopt};
  }
  const std::string text = desktop_entry::autostartEntry(
      fs::path(agent.bundlePath).stem().string(), agent.executablePath);
  // The entry must read back as the session (and the kit) will read it:
  // UTF-8 text that runs exactly this agent.
  if (!platform::stringWithUTF8Data(platform::posix::makeData(text)) ||
      executableOf(text) != agent.executablePath) {
    return {"the agent's path " + agent.executablePath +
                " cannot be written in an autostart entry, which must be "
                "UTF-8 text: move the application to folders whose names "
                "are UTF-8",
            std::nullopt};
  }
  if (std::string error = writeFileWhole(*path, text); !error.empty()) {
    return {error, std::nullopt};
  }
  // The system starts nothing at registration here: the kit does, and a
  // start that fails takes the entry back.
  if (StepError error = keepalive::startAgent(agent); error) {
    restoreFile(*path, before.text);
    return error;
  }
  return {};
}

void launchAgent(const Agent& agent, AgentLaunched completion) {
  platform::WorkspaceOpenConfiguration configuration;
  configuration.setActivates(false);
  platform::Workspace::sharedWorkspace().openApplicationAtURL(
      platform::FileURL::fileURLWithPath(agent.bundlePath), configuration,
      [completion = std::move(completion)](
          std::optional<platform::RunningApplication> app,
          std::optional<platform::Error> failure) {
        if (!app) {
          completion(std::nullopt,
                     {failure ? failure->localizedDescription
                              : std::string("the agent did not start"),
                      std::nullopt});
          return;
        }
        const int pid = app->processIdentifier();
        const auto status = platform::linux_backend::readProcessStatus(pid);
        completion(Process{pid, status ? status->startTime : 0}, {});
      });
}

void terminate(const Process& process) {
  if (stillRuns(process)) {
    kill(process.pid, SIGTERM);
  }
}

StepError unregisterLoginItem(const Agent& agent) {
  const auto path = entryPath(agent);
  if (!path || unlink(path->c_str()) == 0 || errno == ENOENT) {
    return {};
  }
  return {base::describeError("cannot remove " + *path, errno), std::nullopt};
}

std::string postNotification(const std::string& name,
                             const std::optional<std::string>& object,
                             int* delivered) {
  std::string problem;
  if (!platform::linux_backend::postDistributedNotification(
          name,
          object ? std::optional<std::string_view>(*object) : std::nullopt,
          &problem, delivered)) {
    return problem;
  }
  return {};
}

std::string approvalAdvice() {
  return "the user switched the autostart entry off: switch it on again in "
         "the desktop's startup applications";
}

std::optional<std::string> whyGroupIsNotEntitled(const std::string&) {
  return std::nullopt;  // no entitlements: the home folder's container serves
}

bool losesLoginItems() {
  return false;  // the autostart entry is the user's own file
}

bool onReadOnlyVolume(const std::string& path) {
  // From the kernel's mount table, never from the volume itself: one that
  // stops answering (a dying network mount) would hold the asking thread
  // in the kernel, and with it the process's end.
  const auto mount = base::mountHolding(mount_info::current(), path);
  return mount && mount->readOnly;
}

std::vector<Process> runningProcesses(const std::string& bundleId) {
  // The backend's scan reads /proc at each call: no run loop is involved.
  std::vector<Process> processes;
  for (const auto& app :
       platform::RunningApplication::runningApplicationsWithBundleIdentifier(
           bundleId)) {
    const int pid = app.processIdentifier();
    if (const auto status = platform::linux_backend::readProcessStatus(pid)) {
      processes.push_back({pid, status->startTime});
    }
  }
  return processes;
}

std::string executableOf(const Process& process) {
  const std::string link = "/proc/" + std::to_string(process.pid) + "/exe";
  return base::readLink(AT_FDCWD, link.c_str()).value_or("");
}

bool stillRuns(const Process& process) {
  return platform::linux_backend::runsAsStarted(process.pid, process.started);
}

std::chrono::steady_clock::time_point steadyNow() {
  return std::chrono::steady_clock::now();
}

void sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::optional<QuitAppleEvent> quitEventBeingHandled() {
  // No Apple events: a session's end sends SIGTERM, which the application
  // tells from the user's SIGINT itself.
  return std::nullopt;
}

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

}  // namespace keepalive::system
