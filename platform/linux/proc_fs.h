// The bottom of the backend's process code: the fields of /proc that more
// than one part reads, and the name of the backend's file-reading processes.
// It includes nothing of the backend, so every part may include it.
#pragma once

#include <sys/types.h>

#include <optional>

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

// The state and start time of a process (/proc/<pid>/stat), or none when it
// cannot be read.
std::optional<ProcessStatus> readProcessStatus(pid_t pid);

// True when `pid` is still there (if only as a zombie) and is not one of the
// backend's helpers named above (/proc/<pid>/comm).
bool isOtherThanAHelper(pid_t pid);

}  // namespace platform::linux_backend
