// The distributed notification center on Linux: one folder of datagram
// sockets per user, no daemon. Each registration binds its own socket in the
// folder; a post sends one datagram to every socket there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_backend {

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
