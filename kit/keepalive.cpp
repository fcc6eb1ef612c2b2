#include "kit/keepalive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "kit/keepalive_platform.h"

namespace keepalive {
namespace {

namespace fs = std::filesystem;

using Strings = std::map<std::string, std::string>;

constexpr char kUnreadableLoginItemAdvice[] =
    "nothing was changed; remove it, or put back the file the login item "
    "keeps there, then try again";

std::string valueOf(const Strings& strings, const std::string& key) {
  const auto found = strings.find(key);
  return found == strings.end() ? std::string() : found->second;
}

std::string describeErrno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Creates `folder` and the folders above it that are missing.
std::string makeFolders(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return "cannot create " + folder + ": " + error.message();
  }
  return {};
}

// Why the flag file at `flagPath` cannot be replaced, or nothing.
std::string whyFlagPathIsUnusable(const std::string& flagPath) {
  struct stat info {};
  if (lstat(flagPath.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR
               ? std::string()
               : describeErrno("cannot inspect " + flagPath);
  }
  if (S_ISLNK(info.st_mode)) {
    return flagPath + " is a symbolic link, not the flag file itself";
  }
  if (S_ISDIR(info.st_mode)) {
    return flagPath + " is a folder, not a file";
  }
  if (!S_ISREG(info.st_mode)) {
    return flagPath + " is not a regular file";
  }
  return {};
}

// The flag file's bytes now, or none when there is none, to put back after
// an enable that could not finish.
std::optional<std::string> currentBytes(const std::string& flagPath) {
  const int fd =
      open(flagPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string bytes;
  char chunk[4096];
  ssize_t count;
  while ((count = read(fd, chunk, sizeof chunk)) > 0 &&
         bytes.size() <= agent_flag::kMaxLength) {
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  close(fd);
  if (count < 0 || bytes.size() > agent_flag::kMaxLength) {
    return std::nullopt;
  }
  return bytes;
}

// Replaces the flag file with `text`, whole: see writeFlagFile.
std::string replaceFlagFile(const std::string& flagPath,
                            const std::string& text) {
  if (std::string error = whyFlagPathIsUnusable(flagPath); !error.empty()) {
    return error;
  }
  return writeFileWhole(flagPath, text);
}

// The one embedded agent: the bundle in Contents/Library/LoginItems whose
// Info.plist carries the keys the agent's build writes.
std::optional<Agent> findAgent(const std::string& mainApp, std::string* problem,
                               std::string* advice) {
  const std::string folder = mainApp + "/" + kLoginItemsFolder;
  std::vector<std::pair<std::string, Strings>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string bundle = it->path().string();
    if (it->path().extension() != ".app") {
      continue;
    }
    auto strings = system::readInfoStrings(bundle + "/Contents/Info.plist");
    if (strings && strings->count(kAppGroupKey) != 0) {
      found.emplace_back(bundle, std::move(*strings));
    }
  }
  if (found.size() != 1) {
    *problem = found.empty() ? "no agent is embedded in " + folder
                             : "more than one agent is embedded in " + folder;
    *advice =
        "embed exactly one agent bundle, built for this application, "
        "in Contents/Library/LoginItems";
    return std::nullopt;
  }
  const auto& [bundle, strings] = found.front();
  Agent agent;
  agent.bundlePath = bundle;
  agent.bundleId = valueOf(strings, "CFBundleIdentifier");
  agent.mainAppBundleId = valueOf(strings, kMainAppKey);
  agent.appGroupId = valueOf(strings, kAppGroupKey);
  agent.gracefulQuitName = valueOf(strings, kGracefulQuitKey);
  const std::string executable = valueOf(strings, "CFBundleExecutable");
  if (agent.bundleId.empty() || agent.mainAppBundleId.empty() ||
      agent.appGroupId.empty() || agent.gracefulQuitName.empty() ||
      executable.empty() || executable.find('/') != std::string::npos) {
    *problem = "the agent's Info.plist (" + bundle +
               ") lacks an identifier, its group, its quit name or its "
               "executable";
    *advice = "embed the agent bundle as its build made it";
    return std::nullopt;
  }
  agent.executablePath = bundle + "/Contents/MacOS/" + executable;
  if (access(agent.executablePath.c_str(), X_OK) != 0) {
    *problem = describeErrno("the agent's executable " + agent.executablePath);
    *advice = "embed the agent bundle as its build made it";
    return std::nullopt;
  }
  return agent;
}

Outcome failed(std::string error, std::string advice,
               std::vector<std::string> steps = {}) {
  return Outcome{false, std::move(steps), std::move(error), std::move(advice)};
}

// How long an operation waits for another one on the same application.
constexpr auto kLockWait = std::chrono::seconds(30);
// How long pause and disable wait for every agent to end, and how often
// they post the quit again for an agent that was not listening yet (one
// started a moment before binds its socket after it has exec'd).
constexpr auto kQuitWait = std::chrono::seconds(5);
constexpr auto kRepostInterval = std::chrono::milliseconds(250);

// The operations on one application, serialised across processes: an
// exclusive lock on a file beside the flag file, held until destroyed.
class OperationLock {
 public:
  explicit OperationLock(const std::string& flagPath) {
    const std::string folder = fs::path(flagPath).parent_path().string();
    if (error_ = makeFolders(folder); !error_.empty()) {
      return;
    }
    const std::string path = folder + "/.quorvantis.kit.lock";
    fd_ = open(path.c_str(),
               O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
      error_ = describeErrno("cannot open the lock " + path);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        error_ = errno == EWOULDBLOCK
                     ? "another keep-alive operation of this application "
                       "has not finished within 30 seconds"
                     : describeErrno("cannot lock " + path);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~OperationLock() {
    if (fd_ >= 0) {
      close(fd_);  // releases the lock
    }
  }
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

  // Empty when held, else why not.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

std::string pidList(const std::vector<int>& pids) {
  std::string list;
  for (const int pid : pids) {
    list += (list.empty() ? "" : ", ") + std::to_string(pid);
  }
  return list;
}

// Posts the graceful quit until no agent of `agent` runs, within the wait.
// Empty, or what went wrong: the post failed, or which agents still run.
std::string endAgents(const Agent& agent, std::vector<std::string>& steps) {
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  auto nextPost = std::chrono::steady_clock::now();
  bool posted = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextPost) {
      if (std::string error = system::postGracefulQuit(agent.gracefulQuitName);
          !error.empty()) {
        return "cannot post " + agent.gracefulQuitName + ": " + error;
      }
      if (!posted) {
        steps.push_back("graceful quit posted: " + agent.gracefulQuitName);
        posted = true;
      }
      nextPost = now + kRepostInterval;
    }
    const std::vector<int> running = system::runningPids(agent.bundleId);
    if (running.empty()) {
      steps.push_back("no agent running");
      return {};
    }
    if (now >= deadline) {
      return "agents still running 5 seconds after the graceful quit: pid " +
             pidList(running);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string flagReason(const agent_flag::Reading& flag) {
  if (flag.state == agent_flag::State::OtherText) {
    return "it says \"" + flag.trimmedText + "\"";
  }
  return std::string(agent_flag::describe(flag.state));
}

std::string_view loginItemName(LoginItem state) {
  switch (state) {
    case LoginItem::kEnabled:
      return "enabled";
    case LoginItem::kNotRegistered:
      return "notRegistered";
    case LoginItem::kRequiresApproval:
      return "requiresApproval";
    case LoginItem::kNotFound:
      return "notFound";
  }
  return "notFound";
}

std::string writeFileWhole(const std::string& filePath, std::string_view text) {
  const fs::path path(filePath);
  const std::string folder = path.parent_path().string();
  if (std::string error = makeFolders(folder); !error.empty()) {
    return error;
  }
  std::string temporary = folder + "/." + path.filename().string() + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    return describeErrno("cannot write in " + folder);
  }
  const bool written = write(fd, text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size()) &&
                       fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  const int writeError = errno;
  if (close(fd) != 0 || !written) {
    unlink(temporary.c_str());
    errno = written ? errno : writeError;
    return describeErrno("cannot write " + temporary);
  }
  if (rename(temporary.c_str(), filePath.c_str()) != 0) {
    const std::string error = describeErrno("cannot replace " + filePath);
    unlink(temporary.c_str());
    return error;
  }
  return {};
}

std::string writeFlagFile(const std::string& flagPath, std::string_view value) {
  return replaceFlagFile(flagPath, std::string(value) + "\n");
}

KeepAlive::KeepAlive(std::string mainAppBundle)
    : mainAppBundle_(std::move(mainAppBundle)) {
  while (mainAppBundle_.size() > 1 && mainAppBundle_.ends_with('/')) {
    mainAppBundle_.pop_back();
  }
  const auto mainInfo =
      system::readInfoStrings(mainAppBundle_ + "/Contents/Info.plist");
  const std::string mainId =
      mainInfo ? valueOf(*mainInfo, "CFBundleIdentifier") : std::string();
  if (mainId.empty()) {
    problem_ = mainAppBundle_ +
               " is not an application bundle: no Contents/Info.plist with "
               "a CFBundleIdentifier";
    advice_ = "name the main application's .app folder";
    return;
  }
  isApplication_ = true;
  agent_ = findAgent(mainAppBundle_, &problem_, &advice_);
  if (agent_ && agent_->mainAppBundleId != mainId) {
    problem_ = "the embedded agent was built for " + agent_->mainAppBundleId +
               ", but this application is " + mainId;
    advice_ = "build the agent with AGENT_MAIN_APP_BUNDLE_ID=" + mainId +
              " (and this application's group), then embed it again";
  }
}

Outcome KeepAlive::enable() {
  if (!problem_.empty()) {
    return failed(problem_, advice_);
  }
  const std::optional<std::string> flagPath = flagFilePath();
  if (!flagPath) {
    return failed("the system gives no container for " + agent_->appGroupId,
                  "give this application the application group " +
                      agent_->appGroupId + " in its entitlements");
  }
  if (std::string error = whyFlagPathIsUnusable(*flagPath); !error.empty()) {
    return failed(error, "remove it; the kit writes the flag file itself");
  }
  const OperationLock lock(*flagPath);
  if (!lock.error().empty()) {
    return failed(lock.error(), "try again once it has finished");
  }
  if (const auto item = system::loginItemStatus(*agent_);
      !item.error.empty()) {
    return failed(item.error, kUnreadableLoginItemAdvice);
  }
  const std::optional<std::string> before = currentBytes(*flagPath);
  if (std::string error = writeFlagFile(*flagPath, "TRUE"); !error.empty()) {
    return failed(error, "make the group container writable for this user");
  }
  std::vector<std::string> steps = {"flag TRUE in " + *flagPath};
  if (const auto why =
          system::whyLoginItemIsOutOfReach(*agent_, mainAppBundle_)) {
    const auto report = system::loginItemStatus(*agent_);
    if (report.state == LoginItem::kEnabled) {
      steps.push_back("login item already enabled");
      return Outcome{true, std::move(steps), "", ""};
    }
    return failed("cannot register the login item from here: " + *why,
                  "call enable from inside the application", std::move(steps));
  }
  if (std::string error = system::registerLoginItem(*agent_); !error.empty()) {
    // Nothing half-way: the flag goes back as it was.
    if (before) {
      replaceFlagFile(*flagPath, *before);
    } else {
      unlink(flagPath->c_str());
    }
    return failed("cannot register the login item: " + error,
                  "the flag file was put back as it was; fix the cause and "
                  "enable again");
  }
  const auto report = system::loginItemStatus(*agent_);
  if (report.state == LoginItem::kRequiresApproval) {
    steps.push_back("login item registered, but it requires approval");
    return Outcome{true, std::move(steps), "", system::approvalAdvice()};
  }
  steps.push_back("login item registered");
  const std::vector<int> agents = system::runningPids(agent_->bundleId);
  steps.push_back(agents.empty()
                      ? std::string("no agent running yet")
                      : "agent running, pid " + std::to_string(agents.front()));
  return Outcome{true, std::move(steps), "", ""};
}

Outcome KeepAlive::pause() {
  if (!problem_.empty()) {
    return failed(problem_, advice_);
  }
  const std::optional<std::string> flagPath = flagFilePath();
  std::optional<OperationLock> lock;
  if (flagPath) {
    lock.emplace(*flagPath);
    if (!lock->error().empty()) {
      return failed(lock->error(), "try again once it has finished");
    }
  }
  std::vector<std::string> steps;
  if (std::string error = switchOff(steps); !error.empty()) {
    return failed(error,
                  "nothing was posted: an agent that ended now could be "
                  "started again with the duty on; fix the flag file first");
  }
  if (std::string error = endAgents(*agent_, steps); !error.empty()) {
    return failed(error,
                  "agents still running keep the duty off while the flag "
                  "says FALSE; pause again, or end them",
                  std::move(steps));
  }
  return Outcome{true, std::move(steps), "", ""};
}

std::string KeepAlive::switchOff(std::vector<std::string>& steps) const {
  // Without a container there is no flag file, which reads as off already.
  const std::optional<std::string> flagPath = flagFilePath();
  if (!flagPath) {
    return {};
  }
  if (std::string error = writeFlagFile(*flagPath, "FALSE"); !error.empty()) {
    return error;
  }
  steps.push_back("flag FALSE in " + *flagPath);
  return {};
}

std::optional<std::string> KeepAlive::flagFilePath() const {
  const auto container = system::containerPath(agent_->appGroupId);
  if (!container) {
    return std::nullopt;
  }
  return *container + "/" + std::string(agent_flag::kRelativePath);
}

Outcome KeepAlive::disable() {
  if (!problem_.empty()) {
    return failed(problem_, advice_);
  }
  const std::optional<std::string> flagPath = flagFilePath();
  std::optional<OperationLock> lock;
  if (flagPath) {
    lock.emplace(*flagPath);
    if (!lock->error().empty()) {
      return failed(lock->error(), "try again once it has finished");
    }
  }
  if (const auto item = system::loginItemStatus(*agent_);
      !item.error.empty()) {
    return failed(item.error, kUnreadableLoginItemAdvice);
  }
  std::vector<std::string> steps;
  if (std::string error = switchOff(steps); !error.empty()) {
    return failed(error, "nothing else was changed; fix the flag file first");
  }
  std::string unregistered;
  if (const auto why =
          system::whyLoginItemIsOutOfReach(*agent_, mainAppBundle_)) {
    unregistered = "cannot unregister the login item from here: " + *why;
  } else if (std::string error = system::unregisterLoginItem(*agent_);
             !error.empty()) {
    unregistered = "cannot unregister the login item: " + error;
  } else {
    steps.push_back("login item unregistered");
  }
  if (std::string error = endAgents(*agent_, steps); !error.empty()) {
    return failed(error, unregistered, std::move(steps));
  }
  if (!unregistered.empty()) {
    return failed(unregistered, "call disable from inside the application",
                  std::move(steps));
  }
  return Outcome{true, std::move(steps), "", ""};
}

Status KeepAlive::status() const {
  Status status;
  status.flag = agent_flag::Reading{agent_flag::State::NoContainer, ""};
  if (!agent_) {
    status.loginItem = LoginItem::kNotFound;
    status.loginItemDetail = problem_;
    return status;
  }
  status.flagPath = flagFilePath();
  if (status.flagPath) {
    status.flag =
        agent_flag::read(platform::FileURL::fileURLWithPath(*status.flagPath));
  }
  const auto report = system::loginItemStatus(*agent_);
  status.loginItem = report.state;
  status.loginItemDetail = problem_.empty() ? report.detail : problem_;
  status.loginItemError = report.error;
  status.agentPids = system::runningPids(agent_->bundleId);
  status.mainAppPids = system::runningPids(agent_->mainAppBundleId);
  return status;
}

}  // namespace keepalive
