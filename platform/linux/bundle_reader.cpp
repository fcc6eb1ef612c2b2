#include "platform/linux/bundle_reader.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/plist_limits.h"
#include "platform/linux/processes.h"

namespace platform::linux_backend {
namespace {

// Verdicts kept for files no longer asked about are dropped past this many.
constexpr std::size_t kMaxRemembered = 1024;

struct ChangeStamp {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;

  bool operator==(const ChangeStamp& other) const {
    return device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

struct Verdict {
  std::optional<ChangeStamp> stamp;  // none: nothing could be judged
  std::optional<BundleInfo> info;
};

ChangeStamp stampOf(const struct stat& info) {
  return ChangeStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim,
                     info.st_ctim};
}

// What the reading process found, in memory it shares with its reader.
struct RawRead {
  const char* path;
  std::optional<ChangeStamp> known;
  char* buffer;
  std::size_t capacity;
  int error = 0;  // errno of what failed, 0 when read or unchanged
  bool unchanged = false;
  struct stat info {};
  std::size_t length = 0;
};

// ThreadSanitizer intercepts clone and would mark, in the memory the reading
// process shares, the whole process as forked; its builds read on the
// reader thread itself (a stuck read then keeps such a build from exiting).
#if defined(__SANITIZE_THREAD__)
constexpr bool kReadInAProcessOfItsOwn = false;
#else
constexpr bool kReadInAProcessOfItsOwn = true;
#endif

// Stats, opens and reads the file: system calls only, into memory that the
// reader thread owns. No sanitizer runtime may run here: in a reading
// process this is not a thread the runtime knows.
__attribute__((no_sanitize("address", "thread", "undefined"), noinline)) void
readRaw(RawRead* job) {
  if (syscall(SYS_newfstatat, AT_FDCWD, job->path, &job->info, 0) != 0) {
    job->error = errno;
    return;
  }
  if (job->known && *job->known == stampOf(job->info)) {
    job->unchanged = true;
    return;
  }
  const long fd = syscall(SYS_openat, AT_FDCWD, job->path,
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    job->error = errno;
    return;
  }
  // The stamp of the file actually read; only a regular file, and only up
  // to the limit, however it grows meanwhile.
  if (syscall(SYS_fstat, fd, &job->info) != 0) {
    job->error = errno;
  } else if (!S_ISREG(job->info.st_mode)) {
    job->error = S_ISDIR(job->info.st_mode) ? EISDIR : EINVAL;
  } else if (static_cast<std::uintmax_t>(job->info.st_size) > job->capacity) {
    job->error = EFBIG;
  }
  while (job->error == 0 && job->length < job->capacity) {
    const long count = syscall(SYS_read, fd, job->buffer + job->length,
                               job->capacity - job->length);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      job->error = errno;
    }
    if (count <= 0) {
      break;
    }
    job->length += static_cast<std::size_t>(count);
  }
  syscall(SYS_close, fd);
}

// The body of the reading process, which the reader thread waits for.
__attribute__((no_sanitize("address", "thread", "undefined"), noinline)) int
readInChild(void* argument) {
  syscall(SYS_prctl, PR_SET_NAME, kFileReaderName, 0, 0, 0);
  readRaw(static_cast<RawRead*>(argument));
  syscall(SYS_exit, 0);
  return 0;
}

// Runs on a reader thread. The file system calls happen in a process of
// their own that shares this thread's memory (clone with CLONE_VM and
// CLONE_VFORK: this thread waits for it). A call stuck for good on a dead
// mount then holds that process in the kernel, and with it this thread, but
// not the agent's own process: a thread stuck there itself would keep the
// process from ever finishing its exit, and its status from its parent.
Verdict judge(const std::string& path, const Verdict& known) {
  constexpr std::size_t kStackSize = 64 * 1024;
  // One buffer for each reader thread, made once: most judgements find the
  // file unchanged and read nothing into it.
  thread_local std::vector<char> bytes(kMaxInfoPlistLength);
  RawRead job{path.c_str(), known.stamp, bytes.data(), bytes.size()};
  if (!kReadInAProcessOfItsOwn) {
    readRaw(&job);
    if (job.error != 0) {
      return {};
    }
    if (job.unchanged) {
      return known;
    }
    return {stampOf(job.info),
            parseBundleInfo(std::string_view(bytes.data(), job.length))};
  }
  void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    return {};
  }
  const pid_t child = clone(readInChild, static_cast<char*>(stack) + kStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
  if (child > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  munmap(stack, kStackSize);
  if (child <= 0 || job.error != 0) {
    return {};
  }
  if (job.unchanged) {
    return known;
  }
  // A file changed while it was read keeps the stamp taken before, which
  // the next stat no longer matches: it is then judged again.
  return {stampOf(job.info),
          parseBundleInfo(std::string_view(bytes.data(), job.length))};
}

class Readers {
 public:
  std::vector<std::optional<BundleInfo>> read(
      const std::vector<std::string>& bundles) {
    std::unique_lock lock(mutex_);
    auto batch = std::make_shared<Batch>();
    batch->results.resize(bundles.size());
    for (std::size_t slot = 0; slot < bundles.size(); ++slot) {
      const std::string path = bundles[slot] + "/Contents/Info.plist";
      Entry& entry = entries_[path];
      entry.lastUse = ++useClock_;
      if (entry.reading) {
        continue;  // stuck, or being read for another caller right now
      }
      entry.reading = true;
      queue_.push_back(Job{path, batch, slot});
      ++batch->pending;
    }
    startReaders();
    work_.notify_all();
    // Each file has its own bounded wait: it starts again whenever one ends.
    while (batch->pending > 0) {
      const std::size_t before = batch->pending;
      if (!done_.wait_for(lock,
                          std::chrono::milliseconds(kInfoPlistWaitMilliseconds),
                          [&] { return batch->pending < before; })) {
        break;
      }
    }
    // Reads not begun are withdrawn and tried again next time; those begun
    // keep their file marked until they return.
    std::erase_if(queue_, [&](const Job& job) {
      if (job.batch != batch) {
        return false;
      }
      entries_[job.path].reading = false;
      return true;
    });
    forgetUnused();
    return batch->results;
  }

 private:
  struct Batch {
    std::vector<std::optional<BundleInfo>> results;
    std::size_t pending = 0;
  };
  struct Job {
    std::string path;
    std::shared_ptr<Batch> batch;
    std::size_t slot;
  };
  struct Entry {
    Verdict verdict;
    bool reading = false;
    std::uint64_t lastUse = 0;
  };

  // Enough idle readers for the queue, within the limit. A thread that
  // cannot be created leaves its jobs queued, to be withdrawn at the wait's
  // end.
  void startReaders() {
    while (idle_ < queue_.size() && threads_ < kMaxInfoPlistReaders) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return;
      }
      ++threads_;
      ++idle_;
    }
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty(); });
      Job job = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      const Verdict known = entries_[job.path].verdict;
      lock.unlock();
      Verdict verdict = judge(job.path, known);
      lock.lock();
      ++idle_;
      Entry& entry = entries_[job.path];
      entry.verdict = std::move(verdict);
      entry.reading = false;
      job.batch->results[job.slot] = entry.verdict.info;
      --job.batch->pending;
      done_.notify_all();
    }
  }

  void forgetUnused() {
    while (entries_.size() > kMaxRemembered) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->second.reading &&
            (oldest == entries_.end() ||
             it->second.lastUse < oldest->second.lastUse)) {
          oldest = it;
        }
      }
      if (oldest == entries_.end()) {
        return;
      }
      entries_.erase(oldest);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t idle_ = 0;
  int threads_ = 0;
  std::uint64_t useClock_ = 0;
};

// Never destroyed: a reader may be stuck in the kernel when the process
// exits, and is simply ended with it.
Readers& readers() {
  static Readers& instance = *new Readers;
  return instance;
}

}  // namespace

std::vector<std::optional<BundleInfo>> readBundleInfos(
    const std::vector<std::string>& bundles) {
  return readers().read(bundles);
}

}  // namespace platform::linux_backend
