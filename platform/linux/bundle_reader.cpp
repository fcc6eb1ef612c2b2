// Reading bundles' Info.plist files where a stuck volume cannot hold the
// agent: each read runs in a process of its own, forked from a thread of
// its own, and is waited for a bounded time.
//   - the reading process (ReadJob, readInChild);
//   - one read, seen from the agent (Read): started, drained, judged;
//   - reads shared between callers (Reads): a bundle asked twice in one
//     call is read once, and a read abandoned unfinished is taken up again
//     by the next caller that asks for the same file, not started anew.
#include "platform/linux/bundle_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/linux/processes.h"
#include "platform/linux/property_lists.h"

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// Abandoned reads that keep their pipe, so that a slow file's answer is
// still taken when it comes. Past this many, the oldest give up their pipe
// and are only waited for, so that stuck files never cost the agent more
// than this many descriptors.
constexpr std::size_t kMaxHeldPipes = 32;

// ---- The reading process ----------------------------------------------------

// It is forked from a process that may have other threads, so it makes
// system calls only, through syscall(), which no sanitizer intercepts, and
// writes to the pipe on descriptor 0: first a status byte (0, or the errno
// of what failed), then the file's bytes.

__attribute__((no_sanitize("address", "thread", "undefined"))) void writeAll(
    const char* bytes, std::size_t length) {
  while (length > 0) {
    const long count = syscall(SYS_write, 0, bytes, length);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return;
    }
    bytes += count;
    length -= static_cast<std::size_t>(count);
  }
}

// What the reading process is given, all made before the fork.
struct ReadJob {
  const char* path;
  int out;  // the pipe's write end
  long maxFd;
  pid_t pid = -1;  // the reading process, once forked
};

// Opens and reads the file, after giving up every descriptor but the pipe:
// a read that sticks on a dead mount then holds no lock, socket or pipe of
// the agent's.
[[noreturn]] __attribute__((no_sanitize("address", "thread", "undefined"),
                            noinline)) void
readInChild(void* argument) {
  holdIfTested(HeldHelper::kFileReader);
  const ReadJob& job = *static_cast<const ReadJob*>(argument);
  syscall(SYS_prctl, PR_SET_NAME, kFileReaderName, 0, 0, 0);
  if (job.out != 0) {
    syscall(SYS_dup3, job.out, 0, 0);
  }
  closeDescriptorsFrom(1, job.maxFd, /*onExec=*/false);
  char status = 0;
  struct stat info {};
  const long fd = syscall(SYS_openat, AT_FDCWD, job.path,
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    status = static_cast<char>(errno);
  } else if (syscall(SYS_fstat, fd, &info) != 0) {
    status = static_cast<char>(errno);
  } else if (!S_ISREG(info.st_mode)) {
    status = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (static_cast<std::uintmax_t>(info.st_size) > kMaxInfoPlistLength) {
    status = EFBIG;
  }
  writeAll(&status, 1);
  // Never more than the limit, however the file grows meanwhile.
  char chunk[4096];
  std::size_t total = 0;
  while (status == 0 && total < kMaxInfoPlistLength) {
    const long count =
        syscall(SYS_read, fd, chunk,
                std::min(sizeof chunk, kMaxInfoPlistLength - total));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;  // a read error leaves the bytes short, which the parse refuses
    }
    writeAll(chunk, static_cast<std::size_t>(count));
    total += static_cast<std::size_t>(count);
  }
  syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

// ---- One read, seen from the agent ------------------------------------------

struct Read {
  std::string path;
  pid_t pid = -1;                    // the reading process, not a child
  unsigned long long startTime = 0;  // its start time, when it could be read
  int pipe = -1;                     // the read end while it is held
  std::string answer;
  bool finished = false;  // the reading process has ended (its pipe closed)
  Clock::time_point started;
};

void* forkReader(void* job) {
  prctl(PR_SET_NAME, kFileReaderName, 0, 0, 0);
  static_cast<ReadJob*>(job)->pid = forkDetached(readInChild, job);
  return nullptr;
}

// Address space only: the thread touches a few pages of it. It must also
// hold the thread's static TLS, which is large under ThreadSanitizer.
constexpr std::size_t kForkingStack = 2 * 1024 * 1024;

// A forked process takes the name of the thread that forked it. Forked from
// a thread that already bears the reading process's name, the reading
// process has that name from its first moment: a scan of running
// applications never counts it as one more instance of this program, as it
// would in the moment before it could rename itself. The thread runs on a
// stack of its own that goes when it ends, where the C library would keep a
// stack it made for a later thread: an idle agent keeps no page of it.
pid_t forkReadingProcess(ReadJob& job) {
  void* stack = mmap(nullptr, kForkingStack, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  bool threaded = false;
  pthread_attr_t attributes;
  if (stack != MAP_FAILED && pthread_attr_init(&attributes) == 0) {
    pthread_t thread;
    threaded = pthread_attr_setstack(&attributes, stack, kForkingStack) == 0 &&
               pthread_create(&thread, &attributes, forkReader, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (threaded) {
      pthread_join(thread, nullptr);
    }
  }
  if (stack != MAP_FAILED) {
    munmap(stack, kForkingStack);
  }
  if (!threaded) {
    // Renamed a moment later, from its own first step.
    job.pid = forkDetached(readInChild, &job);
  }
  return job.pid;
}

// Starts the reading process; false when none could be started.
bool start(Read& read) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  ReadJob job{read.path.c_str(), fds[1], sysconf(_SC_OPEN_MAX)};
  const pid_t pid = forkReadingProcess(job);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  read.pid = pid;
  if (const auto status = readProcessStatus(pid)) {
    read.startTime = status->startTime;
  }
  read.pipe = fds[0];
  read.started = Clock::now();
  return true;
}

// Takes what the pipe holds now; at its end, reaps the reading process.
void drain(Read& read) {
  // Small: the caller's stack pages, once touched, stay the agent's.
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::read(read.pipe, chunk, sizeof chunk);
    if (count > 0) {
      if (read.answer.size() <= kMaxInfoPlistLength) {
        read.answer.append(chunk, static_cast<std::size_t>(count));
      }
      continue;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count == 0) {
      close(read.pipe);
      read.pipe = -1;
      read.finished = true;
    }
    return;  // EAGAIN: more later
  }
}

// Gives up the pipe; the process is then only waited for.
void dropPipe(Read& read) {
  if (read.pipe >= 0) {
    close(read.pipe);
    read.pipe = -1;
  }
  read.answer.clear();
  read.answer.shrink_to_fit();
}

// Errors that say what the file is, as opposed to how the file system fared
// just now (EIO, ETIMEDOUT, ESTALE, ENOMEM...), after which it is asked again.
bool isDefinitive(int error) {
  constexpr int kDefinitive[] = {ENOENT, ENOTDIR, EISDIR, EINVAL,       EFBIG,
                                 EACCES, EPERM,   ELOOP,  ENAMETOOLONG, ENXIO};
  return std::find(std::begin(kDefinitive), std::end(kDefinitive), error) !=
         std::end(kDefinitive);
}

BundleVerdict verdictOf(const Read& read) {
  if (!read.finished || read.answer.empty()) {
    return {};  // never answered, or the reading process died
  }
  const int status = static_cast<unsigned char>(read.answer[0]);
  if (status != 0) {
    return {isDefinitive(status), std::nullopt};
  }
  return {true, parseBundleInfo(std::string_view(read.answer).substr(1))};
}

// Starts `mine` as places free up and waits for them together, until all
// have answered or the wait is over.
void runReads(std::vector<Read>& mine) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(kInfoPlistWaitMilliseconds);
  const auto young = std::chrono::milliseconds(kYoungReadMilliseconds);
  std::size_t next = 0;
  std::vector<pollfd> waiting;
  for (;;) {
    const Clock::time_point now = Clock::now();
    int youngReads = 0;
    Clock::time_point firstAging = deadline;
    for (std::size_t i = 0; i < next; ++i) {
      if (mine[i].pipe >= 0 && now - mine[i].started < young) {
        ++youngReads;
        firstAging = std::min(firstAging, mine[i].started + young);
      }
    }
    for (; next < mine.size() && youngReads < kMaxYoungReads; ++next) {
      if (start(mine[next])) {
        ++youngReads;
        firstAging = std::min(firstAging, mine[next].started + young);
      }
    }
    waiting.clear();
    for (std::size_t i = 0; i < next; ++i) {
      if (mine[i].pipe >= 0) {
        waiting.push_back({mine[i].pipe, POLLIN, 0});
      }
    }
    if ((waiting.empty() && next == mine.size()) || now >= deadline) {
      return;
    }
    const Clock::time_point wakeUp = next < mine.size() ? firstAging : deadline;
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(wakeUp - now, Clock::duration::zero()));
    if (poll(waiting.data(), waiting.size(),
             static_cast<int>(timeout.count())) < 0) {
      if (errno != EINTR) {
        return;
      }
      continue;
    }
    for (std::size_t i = 0; i < next; ++i) {
      if (mine[i].pipe >= 0) {
        drain(mine[i]);
      }
    }
  }
}

// ---- Reads shared between callers ----------------------------------------

class Reads {
 public:
  std::vector<BundleVerdict> read(const std::vector<std::string>& bundles) {
    std::vector<BundleVerdict> verdicts(bundles.size());
    std::vector<Read> mine;
    std::vector<std::vector<std::size_t>> slotsOfMine;
    {
      std::lock_guard lock(mutex_);
      collectAbandoned();
      std::unordered_map<std::string, std::size_t> asked;
      for (std::size_t slot = 0; slot < bundles.size(); ++slot) {
        std::string path = bundles[slot] + "/Contents/Info.plist";
        if (const auto same = asked.find(path); same != asked.end()) {
          slotsOfMine[same->second].push_back(slot);
          continue;
        }
        if (const auto earlier = abandoned_.find(path);
            earlier != abandoned_.end()) {
          // An earlier read of this file: its answer if it has come, else
          // nothing until it does.
          if (earlier->second.finished) {
            verdicts[slot] = verdictOf(earlier->second);
            abandoned_.erase(earlier);
          }
          continue;
        }
        if (!reading_.insert(path).second) {
          continue;  // another caller is reading it right now
        }
        asked.emplace(path, mine.size());
        mine.emplace_back().path = std::move(path);
        slotsOfMine.push_back({slot});
      }
    }
    runReads(mine);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < mine.size(); ++i) {
      Read& read = mine[i];
      reading_.erase(read.path);
      if (read.finished) {
        const BundleVerdict verdict = verdictOf(read);
        for (const std::size_t slot : slotsOfMine[i]) {
          verdicts[slot] = verdict;
        }
      } else if (read.pid > 0) {
        read.answer.shrink_to_fit();
        abandoned_.emplace(read.path, std::move(read));
      }
    }
    limitHeldPipes();
    return verdicts;
  }

 private:
  // Takes what abandoned reads have answered meanwhile, and forgets those
  // whose process ended without a pipe to answer through.
  void collectAbandoned() {
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
      Read& read = it->second;
      if (read.pipe >= 0) {
        drain(read);
      }
      // The reading process is not a child: init collects it once it ends.
      const bool ended = read.pipe < 0 && !read.finished &&
                         !runsAsStarted(read.pid, read.startTime);
      it = ended ? abandoned_.erase(it) : std::next(it);
    }
  }

  // Answers nobody asked for again are dropped first, then the pipes of the
  // oldest reads still under way.
  void limitHeldPipes() {
    std::vector<Read*> held;
    for (auto& [path, read] : abandoned_) {
      if (read.pipe >= 0 || read.finished) {
        held.push_back(&read);
      }
    }
    if (held.size() <= kMaxHeldPipes) {
      return;
    }
    std::sort(held.begin(), held.end(), [](const Read* a, const Read* b) {
      return a->finished != b->finished ? a->finished : a->started < b->started;
    });
    for (std::size_t i = 0; i + kMaxHeldPipes < held.size(); ++i) {
      if (held[i]->finished) {
        const std::string path = held[i]->path;
        abandoned_.erase(path);
      } else {
        dropPipe(*held[i]);
      }
    }
  }

  std::mutex mutex_;
  // Reads that no caller waits for any more, by the file's path: under
  // way, or answered and kept for the next caller who asks.
  std::unordered_map<std::string, Read> abandoned_;
  // Files a caller is reading now.
  std::unordered_set<std::string> reading_;
};

// Never destroyed: a reading process may still be stuck when the agent
// exits, and is then left to init.
Reads& reads() {
  static Reads& instance = *new Reads;
  return instance;
}

}  // namespace

std::vector<BundleVerdict> readBundleInfos(
    const std::vector<std::string>& bundles) {
  return reads().read(bundles);
}

}  // namespace platform::linux_backend
