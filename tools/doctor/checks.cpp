#include "tools/doctor/checks.h"
#include "base/utf8.h"

#include <algorithm>

namespace doctor {

std::string stringAt(const std::optional<nlohmann::json>& plist,
                     const char* key) {
  if (!plist || !plist->is_object() || !plist->contains(key) ||
      !(*plist)[key].is_string()) {
    return {};
  }
  return (*plist)[key].get<std::string>();
}

bool isTrue(const std::optional<nlohmann::json>& plist, const char* key) {
  return plist && plist->is_object() && plist->contains(key) &&
         (*plist)[key].is_boolean() && (*plist)[key].get<bool>();
}

std::vector<std::string> groupsIn(const nlohmann::json& entitlements) {
  std::vector<std::string> groups;
  const char* key = "com.apple.security.application-groups";
  if (entitlements.is_object() && entitlements.contains(key) &&
      entitlements[key].is_array()) {
    for (const auto& group : entitlements[key]) {
      groups.push_back(group.is_string() ? group.get<std::string>() : "?");
    }
  }
  return groups;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text.empty() ? "none" : text;
}

// The flag's text, quoted and cut after 40 bytes, never inside a UTF-8
// sequence (the text report escapes what a terminal must not see).
std::string displayed(std::string_view text) {
  const std::string_view shown = base::prefixOfAtMost(text, 40);
  return "\"" + std::string(shown) +
         (shown.size() < text.size() ? "\"..." : "\"");
}

void runGroup(Report& report, const char* group,
              const std::vector<GroupCheck>& checks, const Context& context) {
  report.group(group);
  for (const GroupCheck& check : checks) {
    if (!check.oneAgent || context.agents.size() == 1) {
      check.check(report, context);
    }
  }
}

}  // namespace doctor
