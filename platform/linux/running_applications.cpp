// The running applications of this user, found from /proc:
//   - a process's executable link, from another thread's when its first
//     thread has ended (linkOfALivingThread, executablePath, stillExecutes);
//   - the table of processes met so far (KnownProcess, ProcessTable): each
//     judged once by its bundle's Info.plist, kept while it runs, and known
//     again by its /proc folder's inode; kernel threads passed over by the
//     same mark;
//   - the process the last walk found, followed between walks through its
//     /proc folder held open (ProcessTable::Followed);
//   - the queries: a full walk, the processes running from a bundle, and
//     RunningApplication's own operations.
#include "platform/linux/running_applications.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/system_calls.h"
#include "platform/linux/bundle_reader.h"
#include "platform/linux/bundles.h"
#include "platform/linux/opened_applications.h"
#include "platform/linux/processes.h"

namespace platform {
namespace linux_backend {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kExecutableFolder = "/Contents/MacOS/";

bool isPid(const char* name) {
  return *name != '\0' && name[std::strspn(name, "0123456789")] == '\0';
}

// The target of /proc/<pid>/exe as the process was started: the kernel marks
// an executable removed or replaced since then with " (deleted)". Gives none
// with errno set when the link cannot be read.
// The executable link of the process `pid` (its folder's name in the /proc
// folder `procFd`) where its own cannot be read: that of another of its
// threads, when its first thread has ended and others run on, with the
// link's path relative to `procFd`. None otherwise: it has ended, or it is
// a kernel thread, which has none.
std::optional<ThreadLink> linkOfALivingThread(int procFd, const char* pid) {
  const int processFd = openat(procFd, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (processFd < 0) {
    return std::nullopt;
  }
  std::optional<ThreadLink> link = linkOfAnotherThread(processFd);
  close(processFd);
  if (link) {
    link->path = std::string(pid) + "/" + link->path;
  }
  return link;
}

std::optional<std::string> executablePath(int procFd, const char* pid) {
  std::string link = std::string(pid) + "/exe";
  std::optional<std::string> read = base::readLink(procFd, link.c_str());
  if (!read && errno == ENOENT) {
    if (std::optional<ThreadLink> thread = linkOfALivingThread(procFd, pid)) {
      link = std::move(thread->path);
      read = std::move(thread->target);
    }
  }
  if (!read) {
    return std::nullopt;  // gone, a zombie, not ours, or not dumpable
  }
  std::string target = std::move(*read);
  if (target.ends_with(kDeletedSuffix)) {
    // A file may really be named so: the mark goes only when the path does
    // not lead to the running executable itself.
    struct stat running {};
    struct stat named {};
    const bool sameFile = fstatat(procFd, link.c_str(), &running, 0) == 0 &&
                          stat(target.c_str(), &named) == 0 &&
                          running.st_dev == named.st_dev &&
                          running.st_ino == named.st_ino;
    if (!sameFile) {
      target.resize(target.size() - kDeletedSuffix.size());
    }
  }
  return target;
}

}  // namespace

RunningApplication makeRunningApplication(pid_t pid,
                                          unsigned long long startTime) {
  return RunningApplication(std::make_shared<const RunningApplication::Impl>(
      RunningApplication::Impl{pid, startTime}));
}

}  // namespace linux_backend

namespace linux_backend {
namespace {

// Whether `pid` still executes the file whose link the scan read as `link`
// (empty: a link it could not read, of a process that made itself
// non-dumpable).
bool stillExecutes(pid_t pid, std::string_view link) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
  char target[PATH_MAX];
  const ssize_t length = readlink(path, target, sizeof target);
  if (length < 0) {
    if (errno == ENOENT) {
      std::snprintf(path, sizeof path, "%d", static_cast<int>(pid));
      const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const auto thread =
          proc >= 0 ? linkOfALivingThread(proc, path) : std::nullopt;
      if (proc >= 0) {
        close(proc);
      }
      return thread && thread->target == link;
    }
    return link.empty() && errno == EACCES;
  }
  return std::string_view(target, static_cast<std::size_t>(length)) == link;
}

// What the scan knows of one process that runs, or may run, from a bundle.
// macOS knows an application by how it was launched: its identity is fixed
// for the life of the process, whatever its Info.plist says later. So it is
// decided once, the first time the scan meets the process, and kept until
// the process ends or execs another file.
struct KnownProcess {
  // The inode of /proc/<pid>: the same for as long as the process lives
  // (and while its folder stays cached, which readdir itself ensures), so a
  // steady scan recognises the process without reading its start time.
  ino_t procInode = 0;
  unsigned long long startTime = 0;
  std::string link;  // /proc/<pid>/exe as read, empty when it could not be
  std::string executable;        // where it was started from
  std::size_t bundleLength = 0;  // the bundle is executable's first bytes
  bool judged = false;           // its bundle's Info.plist has been read
  std::optional<std::string> identifier;  // once judged
  std::uint64_t seen = 0;

  std::string_view bundle() const {
    return std::string_view(executable).substr(0, bundleLength);
  }
};

// The processes met so far, by pid. Every scan runs under its lock.
class ProcessTable {
 public:
  std::mutex mutex;

  // Reads /proc, meeting new processes and forgetting ended ones; with
  // `judge`, also reads the bundles of those not yet judged.
  void scan(bool judge) {
    ++generation_;
    base::DirPtr proc(opendir("/proc"));
    if (!proc) {
      return;
    }
    const int procFd = dirfd(proc.get());
    while (const dirent* entry = readdir(proc.get())) {
      if (isPid(entry->d_name)) {
        meet(procFd, *entry);
      }
    }
    std::erase_if(processes_, [&](const auto& known) {
      return known.second.seen != generation_;
    });
    std::erase_if(linkless_, [&](const auto& folder) {
      return folder.second.seen != generation_;
    });
    if (judge) {
      judgeBundles();
    }
  }

  // The processes met by the last scan that satisfy `wanted`, alive and
  // this user's, as running applications.
  template <typename Wanted>
  std::vector<RunningApplication> running(Wanted wanted) const {
    std::vector<RunningApplication> found;
    for (const auto& [pid, known] : processes_) {
      if (!wanted(known)) {
        continue;
      }
      // The scan has just read its executable link, which a zombie has
      // not. The backend's helpers, though, are forks of the program that
      // started them, known only by their name: a file-reading process ends
      // soon after, and an application being launched execs another file,
      // which changes its name only after its link. So the name is read
      // first, then the link again: a helper, one that has ended, and one
      // that execs another file since the scan are not counted.
      if (isOtherThanAHelper(pid) && stillExecutes(pid, known.link)) {
        found.push_back(makeRunningApplication(pid, known.startTime));
      }
    }
    return found;
  }

 private:
  void meet(int procFd, const dirent& entry) {
    // Most processes run from no bundle: their link is read once, into a
    // buffer on the stack, and they cost no more than that.
    char linkPath[32];
    std::snprintf(linkPath, sizeof linkPath, "%.20s/exe", entry.d_name);
    char target[PATH_MAX];
    ssize_t length = readlinkat(procFd, linkPath, target, sizeof target);
    std::optional<ThreadLink> thread;
    if (length < 0 && errno == ENOENT) {
      // Gone, a kernel thread, or a process whose first thread has ended
      // while others run on: the link is then another thread's. A folder
      // seen before with no thread's link is a kernel thread (which never
      // gets one), known by its inode without reading its threads again.
      const auto pid = static_cast<pid_t>(std::atoi(entry.d_name));
      if (const auto known = linkless_.find(pid);
          known != linkless_.end() && known->second.procInode == entry.d_ino) {
        known->second.seen = generation_;
        return;
      }
      thread = linkOfALivingThread(procFd, entry.d_name);
      if (!thread) {
        linkless_[pid] = {entry.d_ino, generation_};
        return;
      }
      length = static_cast<ssize_t>(thread->target.size());
    } else if (length < 0 && errno != EACCES) {
      return;
    }
    const std::string_view link =
        thread ? std::string_view(thread->target)
               : std::string_view(
                     target, length < 0 ? 0 : static_cast<std::size_t>(length));
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof target &&
        link.find(kExecutableFolder) == std::string_view::npos) {
      return;
    }
    const auto pid = static_cast<pid_t>(std::atoi(entry.d_name));
    const auto [found, isNew] = processes_.try_emplace(pid);
    KnownProcess& known = found->second;
    if (isNew || !isSameProcess(known, entry, link)) {
      known = KnownProcess{};
      if (!learn(known, procFd, entry, link, length < 0)) {
        processes_.erase(found);
        return;
      }
    }
    known.seen = generation_;
  }

  static bool isSameProcess(KnownProcess& known, const dirent& entry,
                            std::string_view link) {
    if (known.link != link) {
      return false;  // it execs another file now
    }
    if (known.procInode == entry.d_ino) {
      return true;
    }
    // The folder was dropped from the cache and made again: the start time
    // tells whether the pid still names the same process.
    const auto status =
        readProcessStatus(static_cast<pid_t>(std::atoi(entry.d_name)));
    if (!status || status->startTime != known.startTime) {
      return false;
    }
    known.procInode = entry.d_ino;
    return true;
  }

  // Everything about a process met for the first time but its bundle's
  // Info.plist; false when it ended meanwhile.
  static bool learn(KnownProcess& known, int procFd, const dirent& entry,
                    std::string_view link, bool unreadable) {
    const auto pid = static_cast<pid_t>(std::atoi(entry.d_name));
    const auto status = readProcessStatus(pid);
    if (!status) {
      return false;
    }
    known.procInode = entry.d_ino;
    known.startTime = status->startTime;
    known.link = link;
    // The owner is judged by the process's own credentials, once: a
    // process that made itself non-dumpable still counts as this user's,
    // and only such a process is asked where it was started from.
    std::optional<std::string> exe;
    if (effectiveUserOf(pid) == geteuid()) {
      exe = unreadable ? startPath(pid) : executablePath(procFd, entry.d_name);
    }
    const std::optional<std::string_view> bundle =
        exe ? bundleOfExecutable(*exe) : std::nullopt;
    if (!bundle) {
      known.judged = true;  // not this user's, or runs from no bundle
      return true;
    }
    known.bundleLength = bundle->size();
    known.executable = std::move(*exe);
    return true;
  }

  // Reads each bundle of the processes not yet judged once, and decides
  // them; those whose Info.plist could not be read in time stay unjudged,
  // to be asked about at the next scan.
  void judgeBundles() {
    std::vector<std::string> bundles;
    for (const auto& [pid, known] : processes_) {
      if (!known.judged && std::find(bundles.begin(), bundles.end(),
                                     known.bundle()) == bundles.end()) {
        bundles.emplace_back(known.bundle());
      }
    }
    if (bundles.empty()) {
      return;
    }
    const std::vector<BundleVerdict> verdicts = readBundleInfos(bundles);
    // The reads' buffers are gone again; their pages go back to the system
    // rather than staying the agent's for the rest of its life.
    malloc_trim(0);
    for (auto& [pid, known] : processes_) {
      if (known.judged) {
        continue;
      }
      const auto slot =
          std::find(bundles.begin(), bundles.end(), known.bundle());
      const BundleVerdict& verdict =
          verdicts[static_cast<std::size_t>(slot - bundles.begin())];
      if (verdict.judged) {
        known.judged = true;
        if (verdict.info) {
          known.identifier = verdict.info->identifier;
        }
      }
    }
  }

  std::unordered_map<pid_t, KnownProcess> processes_;
  // The /proc folders in which no thread had an executable link when the
  // scan met them: kernel threads, and processes that were ending. The
  // inode of /proc/<pid> is the folder's for as long as the process lives,
  // so a pid used again by a process whose first thread has ended is a new
  // folder and is read afresh.
  struct LinklessFolder {
    ino_t procInode = 0;
    std::uint64_t seen = 0;
  };
  std::unordered_map<pid_t, LinklessFolder> linkless_;
  std::uint64_t generation_ = 0;

 public:
  // The processes the last walk found for one identifier, followed between
  // walks: the keep-alive check asks for the same application every few
  // seconds, and while the process it found still runs there is no need to
  // read every process of the machine to find it again. Each is followed
  // through its /proc folder, held open: that folder belongs to the process
  // for good (a pid used again names another folder), so reading its
  // executable link fails once the process has ended, as a zombie or
  // reaped, and reads otherwise once it has exec'd another file.
  class Followed {
   public:
    // Opens the process's folder, and keeps it only when the pid still
    // names the process the walk met: the start time read after the open
    // is the walk's.
    static std::optional<Followed> open(pid_t pid, const KnownProcess& known) {
      char path[32];
      std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
      Followed process(pid, known.startTime, known.link,
                       ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const auto status = readProcessStatus(pid);
      if (process.folder_ < 0 || !status ||
          status->startTime != known.startTime) {
        return std::nullopt;
      }
      return process;
    }

    Followed(Followed&& other) noexcept
        : pid(other.pid),
          startTime(other.startTime),
          link_(std::move(other.link_)),
          folder_(std::exchange(other.folder_, -1)) {}
    Followed& operator=(Followed&&) = delete;
    ~Followed() {
      if (folder_ >= 0) {
        close(folder_);
      }
    }

    // One call: the executable link, read through the folder (or another
    // thread's, once the first thread has ended and others run on).
    bool stillRunsAsFound() const {
      char target[PATH_MAX];
      const ssize_t length = readlinkat(folder_, "exe", target, sizeof target);
      if (length < 0 && errno == ENOENT) {
        const std::optional<ThreadLink> thread = linkOfAnotherThread(folder_);
        return thread && thread->target == link_;
      }
      return length >= 0 &&
             std::string_view(target, static_cast<std::size_t>(length)) ==
                 link_;
    }

    const pid_t pid;
    const unsigned long long startTime;

   private:
    Followed(pid_t pid, unsigned long long startTime, std::string link,
             int folder)
        : pid(pid),
          startTime(startTime),
          link_(std::move(link)),
          folder_(folder) {}

    std::string link_;
    int folder_;
  };

  // Remembers what a walk found for `bundleId` (nothing is followed when it
  // found nothing, or one of its processes cannot be followed: the next
  // query walks).
  void follow(const std::string& bundleId,
              const std::vector<RunningApplication>& found) {
    followedId_ = bundleId;
    followed_.clear();
    for (const RunningApplication& application : found) {
      const auto known = processes_.find(application.processIdentifier());
      std::optional<Followed> process =
          known == processes_.end()
              ? std::nullopt
              : Followed::open(known->first, known->second);
      if (!process) {
        followed_.clear();  // walk next time
        return;
      }
      followed_.push_back(std::move(*process));
    }
  }

  // The processes followed for `bundleId` when every one still runs as the
  // process the walk found; none, and nothing followed any more, otherwise.
  // Their names need no look: the walk counted no helper, and a process
  // changes its name only as it execs.
  std::optional<std::vector<RunningApplication>> followedStillRunning(
      const std::string& bundleId) {
    if (followedId_ != bundleId || followed_.empty()) {
      return std::nullopt;
    }
    std::vector<RunningApplication> found;
    for (const Followed& process : followed_) {
      if (!process.stillRunsAsFound()) {
        followed_.clear();
        return std::nullopt;
      }
      found.push_back(makeRunningApplication(process.pid, process.startTime));
    }
    return found;
  }

 private:
  std::string followedId_;
  std::vector<Followed> followed_;
};

// Never destroyed: the launcher's thread may scan while the process exits.
ProcessTable& processTable() {
  static ProcessTable& instance = *new ProcessTable;
  return instance;
}

// Every process of this user with `bundleId`, from a walk of /proc.
std::vector<RunningApplication> walkFor(ProcessTable& table,
                                        const std::string& bundleId) {
  table.scan(true);
  return table.running(
      [&](const KnownProcess& known) { return known.identifier == bundleId; });
}

}  // namespace

std::vector<RunningApplication> applicationsByFullWalk(
    const std::string& bundleId) {
  ProcessTable& table = processTable();
  std::lock_guard lock(table.mutex);
  return walkFor(table, bundleId);
}

std::vector<RunningApplication> processesRunningFrom(
    const std::string& bundle) {
  ProcessTable& table = processTable();
  std::lock_guard lock(table.mutex);
  table.scan(false);
  return table.running([&](const KnownProcess& known) {
    return !known.executable.empty() && known.bundle() == bundle;
  });
}

}  // namespace linux_backend

std::vector<RunningApplication>
RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleId) {
  std::vector<RunningApplication> found;
  if (bundleId.empty()) {
    return found;
  }
  {
    linux_backend::ProcessTable& table = linux_backend::processTable();
    std::lock_guard lock(table.mutex);
    if (auto followed = table.followedStillRunning(bundleId)) {
      return std::move(*followed);
    }
    found = linux_backend::walkFor(table, bundleId);
    table.follow(bundleId, found);
  }
  // Applications the workspace opened count by how they were opened, also
  // when their executable is a script and runs another program. Callers ask
  // whether any runs, so the records are read only when no executable said
  // so already.
  if (found.empty()) {
    for (const auto& opened : linux_backend::openedApplications(bundleId)) {
      found.push_back(
          linux_backend::makeRunningApplication(opened.pid, opened.startTime));
    }
  }
  return found;
}

RunningApplication::RunningApplication(std::shared_ptr<const Impl> impl)
    : impl_(std::move(impl)) {}

bool RunningApplication::activateWithOptions(
    ApplicationActivationOptions /*options*/) const {
  // No desktop is assumed on Linux: there is nothing to bring to the front,
  // so the request is taken exactly while the process exists.
  return linux_backend::runsAsStarted(impl_->pid, impl_->startTime);
}

int RunningApplication::processIdentifier() const {
  return static_cast<int>(impl_->pid);
}

}  // namespace platform
