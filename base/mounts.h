// Which mount of a system's mount table holds a path, told from the path's
// text and the table alone: asking the volume itself (statvfs) waits for
// it, and a volume that stops answering (a network mount whose server is
// gone) holds the asking thread in the kernel, beyond any signal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct Mount {
  std::string point;  // where it is mounted: absolute, no trailing slash
  bool readOnly = false;
};

// Whether `folder` is `path` itself or one of its folders, by whole names.
inline bool holds(std::string_view folder, std::string_view path) {
  if (folder == "/") {
    return path.starts_with('/');
  }
  return path.starts_with(folder) &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// The mount that holds the absolute, canonical `path` (no "." or "..", no
// link): of the mounts whose point holds it, the one with the longest
// point; of two with the same point, the later, mounted over the earlier.
// None when no mount holds it.
inline std::optional<Mount> mountHolding(const std::vector<Mount>& mounts,
                                         std::string_view path) {
  const Mount* found = nullptr;
  for (const Mount& mount : mounts) {
    if (holds(mount.point, path) &&
        (found == nullptr || mount.point.size() >= found->point.size())) {
      found = &mount;
    }
  }
  return found == nullptr ? std::nullopt : std::optional<Mount>(*found);
}

}  // namespace base
