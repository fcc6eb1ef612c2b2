// Application bundles on Linux: the macOS layout, Name.app/Contents/Info.plist
// and Name.app/Contents/MacOS/<CFBundleExecutable>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_backend {

struct BundleInfo {
  std::string identifier;  // CFBundleIdentifier, empty when missing
  std::string executable;  // CFBundleExecutable, empty when missing
};

// Reads <bundle>/Contents/Info.plist, XML or binary. Gives none when it is
// missing, unreadable or not a property list with a dictionary at its root.
std::optional<BundleInfo> readBundleInfo(const std::string& bundlePath);

// The bundle folder B of an executable at B/Contents/MacOS/<file>, or none.
std::optional<std::string_view> bundleOfExecutable(std::string_view exePath);

}  // namespace platform::linux_backend
