#include "tools/doctor/doctor.h"

#include "tools/readable.h"

namespace doctor {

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
