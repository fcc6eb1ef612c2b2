// The user's home folder, as the platform finds it.
#pragma once

#include <optional>
#include <string>

namespace platform::linux_backend {

// HOME when it is an absolute path, else the password database's entry for
// the real user; none when neither gives an absolute path.
std::optional<std::string> homeFolder();

}  // namespace platform::linux_backend
