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

}  // namespace linux_backend
}  // namespace platform
