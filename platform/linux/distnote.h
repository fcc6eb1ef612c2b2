// The distributed notification center on Linux: one folder of datagram
// sockets per user, no daemon. Each registration binds its own socket in the
// folder; a post sends one datagram to every socket there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_backend {

// The notification folder, ~/.distnote (see notification_folder.h), created
// with mode 0700 when missing. Gives
// none, with the reason in `problem`, when it cannot be made or is not a real
// folder owned by this user and closed to group and others. Sockets in it are
// bound and reached through a descriptor of the folder, so the length of its
// path never matters.
std::optional<std::string> notificationFolder(std::string* problem);

// Posts the notification `name`, with `object` after a NUL byte when given,
// to every observer socket of this user. Receivers whose queue is full are
// waited for together, up to one second in all, and then skipped; a socket
// whose owner is gone is removed, and one that refuses datagrams (connected
// elsewhere, not ours to write) is no receiver. `delivered`, when given, gets
// how many receivers got it. Gives false, with the reason in `problem`, when
// the folder fails its checks or any live receiver could not be reached.
bool postDistributedNotification(const std::string& name,
                                 std::optional<std::string_view> object,
                                 std::string* problem,
                                 int* delivered = nullptr);

}  // namespace platform::linux_backend
