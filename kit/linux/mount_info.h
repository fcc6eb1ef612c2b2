// The mount table of this process's mount namespace, as the kernel gives
// it in /proc/self/mountinfo (proc(5)): read without asking any mounted
// volume, so that a volume that stops answering holds up nothing.
#pragma once

#include <string_view>
#include <vector>

#include "base/mounts.h"

namespace keepalive::mount_info {

// The mounts that the text of a mountinfo file lists, in its order: each
// line's mount point (its octal escapes, such as \040 for a space, decoded)
// and whether it is read-only, by its own options or its super block's
// ("ro"). Lines that are not of that form are passed over.
std::vector<base::Mount> parse(std::string_view text);

// The mounts of /proc/self/mountinfo; none when it cannot be read.
std::vector<base::Mount> current();

}  // namespace keepalive::mount_info
