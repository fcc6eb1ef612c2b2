// Info.plist bytes, XML or binary, as any running bundle of the user may hold
// them: parsing never crashes or overflows the stack, a bundle that is read
// has an identifier and an executable name without a NUL, and whatever the
// guard lets through, the parser builds no more than the guard measured:
// within the depth, value and byte limits. A file that makes the parser
// build more than its bytes suggest (shared references, a construct the
// guard reads differently) therefore stops the fuzzer.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/bundles.h"
#include "platform/linux/property_lists.h"

namespace {

using namespace platform::linux_backend;

// Walks the parsed tree on an explicit stack and checks it against the
// limits the guard promised.
void checkBuilt(plist_t root) {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
  std::vector<std::pair<plist_t, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    ++objects;
    switch (plist_get_node_type(node)) {
      case PLIST_ARRAY:
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
          pending.emplace_back(plist_array_get_item(node, i), depth + 1);
        }
        break;
      case PLIST_DICT:
        platform::linux_backend::forEachEntry(
            node, [&, depth = depth](const char*, plist_t value) {
              ++objects;  // the key
              pending.emplace_back(value, depth + 1);
            });
        break;
      case PLIST_STRING: {
        uint64_t length = 0;
        plist_get_string_ptr(node, &length);
        bytes += length;
        break;
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        plist_get_data_ptr(node, &length);
        bytes += length;
        break;
      }
      default:
        break;
    }
    if (depth > kMaxPlistDepth || objects > kMaxPlistObjects ||
        bytes > kMaxPlistExpandedBytes * 3 / 2) {  // UTF-16 becomes UTF-8
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto info = parseBundleInfo(bytes);
  if (info && (info->identifier.find('\0') != std::string::npos ||
               info->executable.find('\0') != std::string::npos)) {
    std::abort();
  }
  if (const PlistPtr root = parsePlistWithinLimits(bytes)) {
    checkBuilt(root.get());
  }
  return 0;
}
