// Reading the Info.plist of bundles that other programs control. Such a file
// may lie on a file system that answers slowly or never (a dying network or
// FUSE mount), where even stat blocks in the kernel. So every file is read in
// a short-lived process of its own, which closes every descriptor it
// inherited before it touches the file system, and the caller waits a
// bounded time for it. A read that does not answer in time is abandoned:
// what stays stuck in the kernel is that process alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bundles.h"

namespace platform::linux_backend {

// How long a caller waits for the reads it starts before going on without
// them: far longer than a local read takes on a loaded machine.
inline constexpr int kInfoPlistWaitMilliseconds = 1000;

// At most this many reads run at once while they are young. A read that has
// not answered within kYoungReadMilliseconds no longer takes a place, so
// slow or stuck files never hold up the others.
inline constexpr int kMaxYoungReads = 8;
inline constexpr int kYoungReadMilliseconds = 50;

// What became of the Info.plist of one bundle.
struct BundleVerdict {
  // False when the file could not be judged in time (or no process could be
  // started to read it): the caller should ask again later.
  bool judged = false;
  // Once judged: the bundle's information, or none when it has no usable
  // Info.plist (missing, not a regular file, too large, malformed, hostile).
  std::optional<BundleInfo> info;
};

// The verdict for each bundle folder in `bundles`, in the same order. A file
// whose earlier read is still under way is not read again: it is judged once
// that read has answered (its answer is kept for the next caller) and
// unknown until then. Safe to call from any thread; blocks the caller for
// about kInfoPlistWaitMilliseconds at most.
std::vector<BundleVerdict> readBundleInfos(
    const std::vector<std::string>& bundles);

}  // namespace platform::linux_backend
