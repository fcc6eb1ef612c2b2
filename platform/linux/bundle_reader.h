// Reading the Info.plist of bundles that other programs control. Such a file
// may lie on a file system that never answers (a dead network or FUSE
// mount), where even stat blocks in the kernel, so every read happens on a
// reader thread of its own and the caller waits a bounded time for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bundles.h"

namespace platform::linux_backend {

// How long a caller waits for any one file before going on without it: far
// longer than a local read takes on a loaded machine, since a file not
// judged in time makes its bundle unseen for that check.
inline constexpr int kInfoPlistWaitMilliseconds = 1000;

// At most this many reads run at once; a read stuck for good keeps its
// thread, and the file is not read again until it returns.
inline constexpr int kMaxInfoPlistReaders = 8;

// The information of each bundle folder in `bundles`, in the same order:
// none for a bundle whose Info.plist is missing or unreadable, whose read did
// not finish within kInfoPlistWaitMilliseconds of the caller's last progress,
// or whose earlier read is still stuck. A verdict is remembered with the
// file's identity and change stamp (device, inode, size, modification and
// change times), so an unchanged file is only stat'ed again and a changed
// one is judged afresh. Safe to call from any thread; blocks the caller for a
// bounded time only.
std::vector<std::optional<BundleInfo>> readBundleInfos(
    const std::vector<std::string>& bundles);

}  // namespace platform::linux_backend
