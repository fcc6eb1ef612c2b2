#include "platform/linux/bundles.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/posix/posix_values.h"

namespace platform::linux_backend {
namespace {

constexpr std::string_view kExecutableFolder = "/Contents/MacOS/";

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::string stringValue(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
    return {};
  }
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string result = value != nullptr ? value : "";
  std::free(value);
  return result;
}

}  // namespace

std::optional<BundleInfo> readBundleInfo(const std::string& bundlePath) {
  const std::optional<Data> data = Data::dataWithContentsOfURL(
      FileURL::fileURLWithPath(bundlePath + "/Contents/Info.plist"), 0);
  if (!data) {
    return std::nullopt;
  }
  const std::string& bytes = posix::bytesOf(*data);
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  return BundleInfo{stringValue(root.get(), "CFBundleIdentifier"),
                    stringValue(root.get(), "CFBundleExecutable")};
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
