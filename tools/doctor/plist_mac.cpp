// Property lists for the doctor on macOS, through the system's own converter,
// and provisioning profiles through the Security framework's tool.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tools/doctor/readers.h"
#include "tools/doctor/run_tool.h"

namespace doctor {

std::optional<nlohmann::json> readPropertyList(const std::string& path) {
  const ToolResult converted =
      runTool({"/usr/bin/plutil", "-convert", "json", "-o", "-", path});
  if (converted.status != 0) {
    return std::nullopt;
  }
  nlohmann::json value =
      nlohmann::json::parse(converted.output, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

namespace {

std::optional<nlohmann::json> extract(const std::string& key,
                                      const std::string& format,
                                      const std::string& file) {
  const ToolResult extracted =
      runTool({"/usr/bin/plutil", "-extract", key, format, "-o", "-", file});
  if (extracted.status != 0) {
    return std::nullopt;
  }
  if (format == "raw") {
    std::string text = extracted.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    return nlohmann::json(text);
  }
  nlohmann::json value =
      nlohmann::json::parse(extracted.output, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> stringsIn(const std::optional<nlohmann::json>& value) {
  std::vector<std::string> strings;
  if (value && value->is_array()) {
    for (const auto& item : *value) {
      if (item.is_string()) {
        strings.push_back(item.get<std::string>());
      }
    }
  }
  return strings;
}

}  // namespace

std::optional<ProvisioningProfile> readProvisioningProfile(
    const std::string& path) {
  char decoded[] = "/tmp/quorvantis-profile-XXXXXX";
  const int fd = mkstemp(decoded);
  if (fd < 0) {
    return std::nullopt;
  }
  close(fd);
  const ToolResult cms =
      runTool({"/usr/bin/security", "cms", "-D", "-i", path, "-o", decoded});
  std::optional<ProvisioningProfile> profile;
  if (cms.status == 0) {
    profile.emplace();
    profile->teams = stringsIn(extract("TeamIdentifier", "json", decoded));
    // The entitlements hold strings, arrays and booleans only: JSON takes
    // them, where the whole profile (with its dates and data) it would not.
    if (const auto entitlements = extract("Entitlements", "json", decoded);
        entitlements && entitlements->is_object()) {
      // macOS profiles say com.apple.application-identifier; older ones, as
      // iOS profiles do, application-identifier.
      profile->applicationIdentifier =
          entitlements->value("com.apple.application-identifier", "");
      if (profile->applicationIdentifier.empty()) {
        profile->applicationIdentifier =
            entitlements->value("application-identifier", "");
      }
      profile->groups = stringsIn(
          entitlements->contains("com.apple.security.application-groups")
              ? std::optional<nlohmann::json>(
                    (*entitlements)["com.apple.security.application-groups"])
              : std::nullopt);
    }
    // Its certificates are data, which plutil's raw form gives in base64;
    // a profile lists a few.
    for (int i = 0; i < 100; ++i) {
      const auto certificate =
          extract("DeveloperCertificates." + std::to_string(i), "raw", decoded);
      if (!certificate) {
        break;
      }
      profile->certificates.push_back(
          withoutWhitespace(certificate->get<std::string>()));
    }
    if (const auto date = extract("ExpirationDate", "raw", decoded)) {
      tm parts{};
      const std::string text = date->get<std::string>();
      if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) != nullptr) {
        profile->expires = timegm(&parts);
      }
    }
  }
  unlink(decoded);
  return profile;
}

}  // namespace doctor
