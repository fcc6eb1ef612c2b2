#include "platform/linux/bundles.h"

#include <plist/plist.h>

#include <string>

#include "platform/linux/property_lists.h"

namespace platform::linux_backend {
namespace {

constexpr std::string_view kExecutableFolder = "/Contents/MacOS/";

// The string at `key`, empty when there is none or it is not a string, and
// none when it holds a NUL: no identifier or file name can.
std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
  const std::optional<std::string_view> text =
      stringOf(plist_dict_get_item(dictionary, key));
  if (!text) {
    return std::string();
  }
  if (text->find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(*text);
}

}  // namespace

std::optional<BundleInfo> parseBundleInfo(std::string_view bytes) {
  const PlistPtr root = parsePlistWithinLimits(bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  std::optional<std::string> identifier =
      stringValue(root.get(), "CFBundleIdentifier");
  std::optional<std::string> executable =
      stringValue(root.get(), "CFBundleExecutable");
  if (!identifier || !executable) {
    return std::nullopt;
  }
  return BundleInfo{std::move(*identifier), std::move(*executable)};
}

std::optional<std::string_view> bundleOfExecutable(std::string_view exePath) {
  const std::size_t slash = exePath.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == exePath.size()) {
    return std::nullopt;
  }
  const std::string_view folder = exePath.substr(0, slash + 1);
  if (folder.size() <= kExecutableFolder.size() ||
      folder.substr(folder.size() - kExecutableFolder.size()) !=
          kExecutableFolder) {
    return std::nullopt;
  }
  return exePath.substr(0, folder.size() - kExecutableFolder.size());
}

}  // namespace platform::linux_backend
