// The bottom of the backend's process code: the fields of /proc by name,
// the backend's helper processes (their names, and how they are forked so
// that none is ever the caller's child). It includes nothing of the backend,
// so every part may include it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::linux_backend {

struct ProcessStatus {
  char state;
  unsigned long long startTime;
};

// The names of the backend's helpers that are forks of the program that
// started them, so that by executable alone they would look like one more
// instance of it: a file-reading process, and an application being launched
// in the moment between its fork and its exec (forked from the launching
// thread, which bears this name).
inline constexpr char kFileReaderName[] = "bundle-reader";
inline constexpr char kLauncherName[] = "bundle-launcher";

// For tests of the rule above: the helper, if any, that stops itself
// (SIGSTOP) at its first moment, so that a test can look at it inside the
// window where it must not count as an instance (a reading process before
// its first step; an application being launched, before its exec). Set only
// by a test program, before it starts any thread.
enum class HeldHelper { kNone, kFileReader, kLauncher };
inline HeldHelper heldHelperForTesting = HeldHelper::kNone;

// In a helper at its first moment: stops it there when it is the one held.
// Async-signal-safe.
void holdIfTested(HeldHelper helper);

// The state and start time of a process (/proc/<pid>/stat), or none when it
// cannot be read.
std::optional<ProcessStatus> readProcessStatus(pid_t pid);

// True while the process `pid` that started at `startTime` still runs: the
// pid names the same process, and some thread of it runs. A process whose
// first thread has ended (it called pthread_exit) runs on in its others,
// though the kernel shows that first thread, and so /proc/<pid>, as a
// zombie; it has ended once every thread has.
bool runsAsStarted(pid_t pid, unsigned long long startTime);

// The executable link of a running thread of the process whose /proc
// folder is open as `processFd`, when the process's own link cannot be
// read because its first thread has ended (see runsAsStarted): the link
// ("task/<tid>/exe", relative to `processFd`) and what it names. None when
// no other thread has one.
struct ThreadLink {
  std::string path;
  std::string target;
};
std::optional<ThreadLink> linkOfAnotherThread(int processFd);

// True when `pid` is still there (if only as a zombie) and is not one of the
// backend's helpers named above (/proc/<pid>/comm).
bool isOtherThanAHelper(pid_t pid);

// The effective user of a process, from its own credentials
// (/proc/<pid>/status): a process that made itself non-dumpable has its
// /proc folder owned by root, but its status still names the user it runs as.
std::optional<uid_t> effectiveUserOf(pid_t pid);

// The path a process was started by (/proc/<pid>/cmdline, its first
// argument as the kernel recorded it at exec), when that is absolute.
std::optional<std::string> startPath(pid_t pid);

// Runs `body(argument)` in a new process that a first child forks, tells
// the pid of and ends with at once: the new process is then init's (or the
// nearest subreaper's), never the caller's child, so one that ends is
// collected at once, whatever the caller does, instead of staying a zombie.
// It bears the name of the calling thread. The caller may have other
// threads, so `body` makes async-signal-safe calls only, and never returns.
// Gives its pid, or -1 with errno set.
pid_t forkDetached(void (*body)(void* argument), void* argument);

// In a forked process: closes every descriptor from `first` on, or with
// `onExec` marks them close-on-exec, through the raw system calls that no
// sanitizer intercepts (close_range, else one by one below `maxFd`).
void closeDescriptorsFrom(int first, long maxFd, bool onExec);

}  // namespace platform::linux_backend
