// The identifier of each bundle a stalled mount serves: named for the
// server's process, so that the mounts of two test runs on one machine
// never share an application.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// The identifier that the mount served by `server` gives its bundle
// `index`.
inline std::string stalledIdentifier(pid_t server, int index) {
  return "test.stalled" + std::to_string(server) + "-" + std::to_string(index);
}

}  // namespace testing_support
