// The distributed notification center on Linux: one folder of datagram
// sockets per user, no daemon. Each registration binds its own socket in the
// folder; a post sends one datagram to every socket there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_backend {

// The notification folder, $XDG_RUNTIME_DIR/distnote when XDG_RUNTIME_DIR is
// absolute, else /tmp/distnote-<uid>, created with mode 0700 when missing.
// Gives none, with the reason in `problem`, when it cannot be made or is not
// a real folder owned by this user and closed to group and others.
std::optional<std::string> notificationFolder(std::string* problem);

// Posts the notification `name`, with `object` after a NUL byte when given,
// to every observer of this user. Never blocks: a full receiver misses it,
// and a socket whose owner is gone is removed. Gives false, with the reason
// in `problem`, when nothing could be posted.
bool postDistributedNotification(const std::string& name,
                                 std::optional<std::string_view> object,
                                 std::string* problem);

}  // namespace platform::linux_backend
