#include <functional>

#include "agent/broadcasts.h"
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
};

const Expected kExpected[] = {
    {"agent-plist.background-only",
     [](const Context& c, std::string* seen) {
       const bool holds = isTrue(c.embedded.info, "LSBackgroundOnly");
       *seen = holds ? "background-only"
                     : "LSBackgroundOnly is not true: the agent would show "
                       "in the Dock";
       return holds;
     },
     Status::Fail},
    {"agent-plist.minimum-system-version",
     [](const Context& c, std::string* seen) {
       const std::string minimum =
           stringAt(c.embedded.info, "LSMinimumSystemVersion");
       *seen = minimum.empty() ? "no minimum system version"
                               : "minimum system version " + minimum;
       return !minimum.empty();
     },
     Status::Warn},
    // The identifiers the keep-alive kit reads from the agent: the one
    // source the main application's half and the agent share.
    {"agent-plist.identifiers",
     [](const Context& c, std::string* seen) {
       const Embedded& e = c.embedded;
       const bool holds = e.group.starts_with("group.") && !e.mainId.empty() &&
                          e.quit == broadcasts::gracefulQuitName(e.mainId);
       *seen = holds ? "identifiers for the keep-alive kit: group " + e.group +
                           ", main application " + e.mainId
                     : "the identifiers the keep-alive kit reads (group '" +
                           e.group + "', main application '" + e.mainId +
                           "', quit '" + e.quit +
                           "') are not those an agent's build writes";
       return holds;
     },
     Status::Fail},
    {"agent-plist.app-nap",
     [](const Context& c, std::string* seen) {
       const bool holds = isTrue(c.embedded.info, "LSAppNapIsDisabled");
       *seen = holds ? "App Nap disabled"
                     : "LSAppNapIsDisabled is not true: App Nap may stretch "
                       "the five-second checks";
       return holds;
     },
     Status::Warn},
    {"agent-plist.sudden-termination",
     [](const Context& c, std::string* seen) {
       const bool holds =
           isTrue(c.embedded.info, "NSSupportsSuddenTermination");
       *seen = holds ? "ended at once at a log out (sudden termination)"
                     : "NSSupportsSuddenTermination is not true: at a log "
                       "out, restart or shut down macOS sends the agent a "
                       "quit event that it never answers, and may hold up "
                       "the log out for it";
       return holds;
     },
     Status::Fail},
};

}  // namespace

void checkAgentInfoPlist(Report& report, const Context& context) {
  if (!context.embedded.info) {
    return;
  }
  report.group("Agent Info.plist");
  for (const Expected& expected : kExpected) {
    std::string seen;
    if (expected.holds(context, &seen)) {
      report.ok(expected.id, seen);
    } else {
      // The identifiers' fix says that the agent must not be edited.
      const std::string fix =
          std::string(expected.id) == "agent-plist.identifiers"
              ? "embed the agent as its build made it, unmodified"
              : "embed the agent as the build made it";
      if (expected.otherwise == Status::Fail) {
        report.fail(expected.id, seen, fix);
      } else {
        report.warn(expected.id, seen, fix);
      }
    }
  }
}

}  // namespace doctor
