#include <functional>

#include "contract/broadcasts.h"
#include "contract/values.h"
#include "tools/doctor/checks.h"

namespace doctor {
namespace {

// One key of the agent's Info.plist as its build writes it.
struct Expected {
  const char* id;
  // Whether the Info.plist has it as the build writes it, and what was
  // seen, said for either case.
  std::function<bool(const Context&, std::string* seen)> holds;
  Status otherwise;  // a fault, or only a warning
  const char* fix;
};

constexpr char kAsBuilt[] = "embed the agent as the build made it";

const Expected kExpected[] = {
    {"agent-plist.background-only",
     [](const Context& c, std::string* seen) {
       const bool holds = isTrue(c.agentInfo, "LSBackgroundOnly");
       *seen = holds ? "background-only"
                     : "LSBackgroundOnly is not true: the agent would show "
                       "in the Dock";
       return holds;
     },
     Status::Fail, kAsBuilt},
    {"agent-plist.minimum-system-version",
     [](const Context& c, std::string* seen) {
       const std::string minimum =
           stringAt(c.agentInfo, "LSMinimumSystemVersion");
       *seen = minimum.empty() ? "no minimum system version"
                               : "minimum system version " + minimum;
       return !minimum.empty();
     },
     Status::Warn, kAsBuilt},
    // The identifiers the keep-alive kit reads from the agent: the one
    // source the main application's half and the agent share.
    {"agent-plist.identifiers",
     [](const Context& c, std::string* seen) {
       const keepalive::Agent& a = c.agent;
       const bool holds = a.appGroupId.starts_with("group.") &&
                          !a.mainAppBundleId.empty() &&
                          a.gracefulQuitName ==
                              broadcasts::gracefulQuitName(a.mainAppBundleId);
       *seen =
           holds ? "identifiers for the keep-alive kit: group " + a.appGroupId +
                       ", main application " + a.mainAppBundleId
                 : "the identifiers the keep-alive kit reads (group '" +
                       a.appGroupId + "', main application '" +
                       a.mainAppBundleId + "', quit '" + a.gracefulQuitName +
                       "') are not those an agent's build writes";
       return holds;
     },
     Status::Fail, "embed the agent as its build made it, unmodified"},
    {"agent-plist.app-nap",
     [](const Context& c, std::string* seen) {
       const bool holds = isTrue(c.agentInfo, "LSAppNapIsDisabled");
       *seen = holds ? std::string("App Nap disabled")
                     : "LSAppNapIsDisabled is not true: App Nap may stretch "
                       "the checks every " +
                           seconds(contract::kCheckInterval);
       return holds;
     },
     Status::Warn, kAsBuilt},
    {"agent-plist.sudden-termination",
     [](const Context& c, std::string* seen) {
       const bool holds = isTrue(c.agentInfo, "NSSupportsSuddenTermination");
       *seen = holds ? "ended at once at a log out (sudden termination)"
                     : "NSSupportsSuddenTermination is not true: at a log "
                       "out, restart or shut down macOS sends the agent a "
                       "quit event that it never answers, and may hold up "
                       "the log out for it";
       return holds;
     },
     Status::Fail, kAsBuilt},
};

}  // namespace

void checkAgentInfoPlist(Report& report, const Context& context) {
  if (!context.agentInfo) {
    return;
  }
  report.group("Agent Info.plist");
  for (const Expected& expected : kExpected) {
    std::string seen;
    if (expected.holds(context, &seen)) {
      report.ok(expected.id, seen);
    } else {
      if (expected.otherwise == Status::Fail) {
        report.fail(expected.id, seen, expected.fix);
      } else {
        report.warn(expected.id, seen, expected.fix);
      }
    }
  }
}

}  // namespace doctor
