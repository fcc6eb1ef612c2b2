// Property lists for the doctor on Linux: libplist, behind the same size and
// nesting limits as the agent's own Info.plist reading.
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/services.h"
#include "platform/macos_services.h"
#include "platform/posix/posix_values.h"
#include "tools/doctor/readers.h"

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

std::vector<std::string> stringsOf(plist_t array) {
  std::vector<std::string> strings;
  if (array != nullptr && plist_get_node_type(array) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
      if (const auto text = platform::linux_backend::stringOf(
              plist_array_get_item(array, i))) {
        strings.emplace_back(*text);
      }
    }
  }
  return strings;
}

// The data items of `array` in base64, as the doctor compares certificates.
std::vector<std::string> base64DataOf(plist_t array) {
  std::vector<std::string> items;
  if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) {
    return items;
  }
  for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
    plist_t item = plist_array_get_item(array, i);
    if (plist_get_node_type(item) != PLIST_DATA) {
      continue;
    }
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(item, &length);
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes),
                        static_cast<int>(length));
    text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    items.push_back(std::move(text));
  }
  return items;
}

// The date node `date` in seconds since 1970. plist_get_date_val gives a
// 32-bit count of seconds since 2001, which ends in 2069; the node's XML
// form, which libplist writes from its full value, does not.
std::optional<std::int64_t> dateOf(plist_t date) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(date, &xml, &length);
  const std::unique_ptr<char, decltype(&std::free)> owned(xml, &std::free);
  const std::string_view text(xml != nullptr ? xml : "", length);
  const std::size_t open = text.find("<date>");
  const std::size_t close = text.find("</date>");
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close < open) {
    return std::nullopt;
  }
  const std::string value(text.substr(open + 6, close - open - 6));
  std::tm parts{};
  const char* end = strptime(value.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (end == nullptr || *end != '\0') {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(timegm(&parts));
}

// The CMS envelope adds a signature and its certificates to the property
// list inside: some tens of KiB.
constexpr std::size_t kMaxProfileLength =
    platform::linux_backend::kMaxProvisioningProfileLength + 256 * 1024;

}  // namespace

std::optional<ProvisioningProfile> readProvisioningProfile(
    const std::string& path) {
  const std::optional<platform::Data> data =
      platform::Data::dataWithContentsOfURL(
          platform::FileURL::fileURLWithPath(path), 0, nullptr,
          kMaxProfileLength);
  if (!data) {
    return std::nullopt;
  }
  const std::string& bytes = platform::posix::bytesOf(*data);
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(bytes.size())),
      &CMS_ContentInfo_free);
  ASN1_OCTET_STRING** content = cms ? CMS_get0_content(cms.get()) : nullptr;
  if (content == nullptr || *content == nullptr) {
    return std::nullopt;
  }
  const platform::linux_backend::PlistPtr root =
      platform::linux_backend::parsePlistWithinLimits(
          std::string(
              reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
              static_cast<std::size_t>(ASN1_STRING_length(*content))),
          platform::linux_backend::kProvisioningProfileLimits);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  ProvisioningProfile profile;
  profile.teams = stringsOf(plist_dict_get_item(root.get(), "TeamIdentifier"));
  if (plist_t entitlements = plist_dict_get_item(root.get(), "Entitlements");
      entitlements != nullptr &&
      plist_get_node_type(entitlements) == PLIST_DICT) {
    // macOS profiles say com.apple.application-identifier; older ones, as
    // iOS profiles do, application-identifier.
    for (const char* key :
         {"com.apple.application-identifier", "application-identifier"}) {
      if (profile.applicationIdentifier.empty()) {
        profile.applicationIdentifier =
            platform::linux_backend::stringOf(
                plist_dict_get_item(entitlements, key))
                .value_or("");
      }
    }
    profile.groups = stringsOf(plist_dict_get_item(
        entitlements, "com.apple.security.application-groups"));
  }
  profile.certificates =
      base64DataOf(plist_dict_get_item(root.get(), "DeveloperCertificates"));
  if (plist_t date = plist_dict_get_item(root.get(), "ExpirationDate");
      date != nullptr && plist_get_node_type(date) == PLIST_DATE) {
    profile.expires = dateOf(date);
  }
  return profile;
}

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
