// The values that the kit's core and its system layers share: the embedded
// agent, the login item's state, and the system's own error behind a
// failure. It includes nothing of the kit, so both may include it.
#pragma once

#include <cstdint>
#include <string>

namespace keepalive {

// The embedded agent, as its Info.plist describes it.
struct Agent {
  std::string bundlePath;      // <main>/Contents/Library/LoginItems/<name>.app
  std::string executablePath;  // its Contents/MacOS/<CFBundleExecutable>
  std::string bundleId;
  std::string mainAppBundleId;
  std::string appGroupId;
  std::string gracefulQuitName;
  // What the main application posts as it quits for the session's end.
  std::string sessionEndsName;
};

// A process of this user, known by its pid and the moment it started: a pid
// the system hands out again later names another process.
struct Process {
  int pid = 0;
  std::uint64_t started = 0;  // the system's own measure; 0 where unknown
  friend bool operator==(const Process&, const Process&) = default;
};

enum class LoginItem { kEnabled, kNotRegistered, kRequiresApproval, kNotFound };

// The system's own error behind a failure, as it gave it (on macOS an
// NSError of SMAppService or NSWorkspace).
struct SystemError {
  std::string domain;
  long long code = 0;
  std::string description;
};

}  // namespace keepalive
