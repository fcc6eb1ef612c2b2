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

// The name a file-reading process of this backend gives itself: it is a fork
// of the process that started it, so by executable alone it would look
// like another instance of the program that started it.
inline constexpr char kFileReaderName[] = "bundle-reader";

// The state and start time of a process (/proc/<pid>/stat), or none when it
// cannot be read.
std::optional<ProcessStatus> readProcessStatus(pid_t pid);

// True when `pid` is still there (if only as a zombie) and is not a
// file-reading process of this backend (/proc/<pid>/comm).
bool isOtherThanAFileReader(pid_t pid);

}  // namespace platform::linux_backend
