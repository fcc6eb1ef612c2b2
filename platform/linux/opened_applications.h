// Applications opened through the workspace, as the system remembers them on
// macOS: by how they were opened, not by the file they run. Each start is
// recorded in the notification folder as "opened-<pid>-<start time>", holding
// the bundle identifier, so that an application whose executable is a
// script (its /proc/<pid>/exe is the interpreter, or whatever it execs) is
// still known by its bundle.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::linux_backend {

struct OpenedApplication {
  pid_t pid;
  unsigned long long startTime;
};

// Records that the process `pid`, started at `startTime`, was opened from a
// bundle with `identifier`. Does nothing when the folder fails its checks.
void recordOpenedApplication(pid_t pid, unsigned long long startTime,
                             const std::string& identifier);

// The recorded processes opened with `identifier` that still run (the same
// pid and start time, not a zombie). Records of processes that ended are
// removed on the way.
std::vector<OpenedApplication> openedApplications(
    const std::string& identifier);

// Opens the lock file that every launcher of this user takes (flock) around
// "is an application with `identifier` running? start it", whichever copy of
// the bundle it opens. Gives the descriptor, or -1 with errno set when the
// folder fails its checks.
int openLaunchLock(const std::string& identifier);

}  // namespace platform::linux_backend
