// The kernel's mount table as the kit reads it to tell a read-only volume.
// Besides "does not crash": every mount read has an absolute point with no
// trailing slash, and the mount that holds a mount's own point is one
// mounted there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/mounts.h"
#include "kit/linux/mount_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mounts = keepalive::mount_info::parse(text);
  for (const base::Mount& mount : mounts) {
    if (!mount.point.starts_with('/') ||
        (mount.point.size() > 1 && mount.point.ends_with('/'))) {
      std::abort();
    }
    const auto holding = base::mountHolding(mounts, mount.point);
    if (!holding || holding->point != mount.point) {
      std::abort();
    }
  }
  return 0;
}
