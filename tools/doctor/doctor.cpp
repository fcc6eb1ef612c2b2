#include "tools/doctor/doctor.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "kit/embedded_agent.h"
#include "kit/readable.h"
#include "tools/doctor/checks.h"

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
  std::size_t shown = std::min<std::size_t>(text.size(), 40);
  while (shown < text.size() && shown > 0 &&
         (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) {
    --shown;
  }
  return "\"" + std::string(text.substr(0, shown)) +
         (shown < text.size() ? "\"..." : "\"");
}

std::vector<Check> runChecks(const Options& options) {
  std::vector<Check> checks;
  Report report(checks);
  Context context;
  // The file-system calls here take an error code: a loop of links, a name
  // too long or a folder that cannot be entered is a finding, not a crash.
  std::error_code error;
  context.mainApp = std::filesystem::absolute(options.mainAppBundle, error);
  if (error) {
    context.mainApp = options.mainAppBundle;
  }
  context.mainApp = context.mainApp.lexically_normal();
  context.mainInfo =
      readPropertyList((context.mainApp / "Contents/Info.plist").string());
  context.mainId = stringAt(context.mainInfo, "CFBundleIdentifier");
  context.agents = keepalive::embeddedAgentBundles(context.mainApp.string());
  if (context.agents.size() == 1) {
    context.embedded.bundle = context.agents.front();
    context.embedded.name = context.embedded.bundle.stem().string();
    context.embedded.info = readPropertyList(
        (context.embedded.bundle / "Contents/Info.plist").string());
    context.embedded.agentId =
        stringAt(context.embedded.info, "CFBundleIdentifier");
    context.embedded.group =
        stringAt(context.embedded.info, keepalive::kAppGroupKey);
    context.embedded.mainId =
        stringAt(context.embedded.info, keepalive::kMainAppKey);
    context.embedded.quit =
        stringAt(context.embedded.info, keepalive::kGracefulQuitKey);
  }

  checkLayout(report, context);
  checkAgentInfoPlist(report, context);
  checkSigning(report, options, context);
  checkWhatTheAgentSees(report, context);
  return checks;
}

bool anyFailed(const std::vector<Check>& checks) {
  for (const Check& check : checks) {
    if (check.status == Status::Fail) {
      return true;
    }
  }
  return false;
}

const char* statusName(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Warn:
      return "warn";
    case Status::Fail:
      return "FAIL";
  }
  return "?";
}

std::string renderText(const Options& options,
                       const std::vector<Check>& checks) {
  // Every value from outside (paths, identifiers, the flag's text) shows
  // as it is, but for what a terminal would act on or take for a line.
  std::string text = "quorvantis-keepalive doctor: " +
                     keepalive::readable(options.mainAppBundle) + "\n";
  std::string group;
  int failed = 0;
  int warned = 0;
  for (const Check& check : checks) {
    if (check.group != group) {
      group = check.group;
      text += keepalive::readable(group) + "\n";
    }
    std::string status = statusName(check.status);
    status.resize(6, ' ');
    text += "  " + status + keepalive::readable(check.detail) + "\n";
    if (!check.fix.empty()) {
      text += "        fix: " + keepalive::readable(check.fix) + "\n";
    }
    failed += check.status == Status::Fail;
    warned += check.status == Status::Warn;
  }
  text += std::to_string(failed) + " failed, " + std::to_string(warned) +
          " warnings\n";
  return text;
}

nlohmann::ordered_json renderJson(const Options& options,
                                  const std::vector<Check>& checks) {
  nlohmann::ordered_json document;
  document["bundle"] = options.mainAppBundle;
  document["failed"] = anyFailed(checks);
  document["checks"] = nlohmann::ordered_json::array();
  for (const Check& check : checks) {
    document["checks"].push_back({{"id", check.id},
                                  {"group", check.group},
                                  {"status", statusName(check.status)},
                                  {"detail", check.detail},
                                  {"fix", check.fix}});
  }
  return document;
}

}  // namespace doctor
