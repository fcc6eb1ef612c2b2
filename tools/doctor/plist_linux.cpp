// Property lists for the doctor on Linux: libplist, behind the same size and
// nesting limits as the agent's own Info.plist reading.
#include <plist/plist.h>

#include <memory>
#include <string>

#include "platform/linux/property_lists.h"
#include "platform/macos_services.h"
#include "platform/posix/posix_values.h"
#include "tools/doctor/doctor.h"

namespace doctor {
namespace {

nlohmann::json toJson(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      nlohmann::json object = nlohmann::json::object();
      platform::linux_backend::forEachEntry(
          node,
          [&](const char* key, plist_t value) { object[key] = toJson(value); });
      return object;
    }
    case PLIST_ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        array.push_back(toJson(plist_array_get_item(node, i)));
      }
      return array;
    }
    case PLIST_STRING:
      return std::string(platform::linux_backend::stringOf(node).value_or(""));
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return value;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    default:
      return nullptr;  // data, dates and the like: never looked at
  }
}

}  // namespace

std::optional<nlohmann::json> readPropertyList(const std::string& path) {
  using platform::linux_backend::kMaxInfoPlistLength;
  const std::optional<platform::Data> data =
      platform::Data::dataWithContentsOfURL(
          platform::FileURL::fileURLWithPath(path), 0, nullptr,
          kMaxInfoPlistLength);
  if (!data || data->length() == 0) {
    return std::nullopt;
  }
  const platform::linux_backend::PlistPtr root =
      platform::linux_backend::parsePlistWithinLimits(
          platform::posix::bytesOf(*data));
  if (!root) {
    return std::nullopt;
  }
  return toJson(root.get());
}

}  // namespace doctor
