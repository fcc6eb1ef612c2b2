// Processes seen through /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/linux/processes.h"
#include "platform/macos_services.h"

namespace platform {

struct RunningApplication::Impl {
  pid_t pid;
  // Clock ticks after boot at which the process started; together with the
  // pid it names one process even after the pid is reused.
  unsigned long long startTime;
};

namespace linux_backend {

RunningApplication makeRunningApplication(pid_t pid,
                                          unsigned long long startTime);

// The live processes of this user whose executable lies in
// <bundle>/Contents/MacOS, `bundle` being a real path: known from /proc
// alone, without reading any Info.plist, so that a launcher never starts a
// second instance of a bundle whose Info.plist could not be read in time.
std::vector<RunningApplication> processesRunningFrom(const std::string& bundle);

// The processes of this user whose bundle's identifier is `bundleId`, found
// by a walk of every process, as runningApplicationsWithBundleIdentifier
// finds them at its first query and whenever a process it followed since
// has gone (it follows the last identifier asked for: while every process
// it found still runs as that process, it answers them without a walk, so
// a second instance started meanwhile is not added until they have ended).
// For tests and benchmarks that compare the two; it changes nothing of
// what is followed.
std::vector<RunningApplication> applicationsByFullWalk(
    const std::string& bundleId);

}  // namespace linux_backend
}  // namespace platform
