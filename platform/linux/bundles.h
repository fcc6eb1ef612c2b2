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

// Parses the bytes of an Info.plist, XML or binary. Gives none for anything
// that is not a property list with a dictionary at its root, for one larger
// than kMaxInfoPlistLength or nested deeper than kMaxPlistDepth (refused
// before the parser sees it), and for one whose CFBundleIdentifier or
// CFBundleExecutable holds a NUL.
std::optional<BundleInfo> parseBundleInfo(std::string_view bytes);

// The bundle folder B of an executable at B/Contents/MacOS/<file>, or none.
std::optional<std::string_view> bundleOfExecutable(std::string_view exePath);

}  // namespace platform::linux_backend
