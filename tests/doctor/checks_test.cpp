// The doctor's checks as functions over a context made by hand, beside the
// program test (doctor_test.cpp), which runs the whole doctor on fixture
// bundles: each group judges what the context holds, whatever read it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "contract/broadcasts.h"
#include "tools/doctor/checks.h"

namespace {

// An agent's Info.plist as its build writes it, changed by one key.
struct PlistCase {
  const char* name;
  const char* key;  // the key changed, or none
  nlohmann::json value;
  std::string failing;  // the check that no longer holds, or empty
  doctor::Status status = doctor::Status::Ok;
};

void PrintTo(const PlistCase& plist, std::ostream* out) { *out << plist.name; }

doctor::Context builtAgent() {
  doctor::Context context;
  context.agent.appGroupId = "group.com.example.editor";
  context.agent.mainAppBundleId = "com.example.editor";
  context.agent.gracefulQuitName =
      broadcasts::gracefulQuitName(context.agent.mainAppBundleId);
  context.agentInfo = nlohmann::json{{"LSBackgroundOnly", true},
                                     {"LSMinimumSystemVersion", "14.6"},
                                     {"LSAppNapIsDisabled", true},
                                     {"NSSupportsSuddenTermination", true}};
  return context;
}

class AgentPlistCheckTest : public ::testing::TestWithParam<PlistCase> {};

TEST_P(AgentPlistCheckTest, JudgesTheKeysAnAgentsBuildWrites) {
  doctor::Context context = builtAgent();
  if (GetParam().key != nullptr) {
    (*context.agentInfo)[GetParam().key] = GetParam().value;
  }
  std::vector<doctor::Check> checks;
  doctor::Report report(checks);
  doctor::checkAgentInfoPlist(report, context);
  ASSERT_EQ(checks.size(), 5u);
  for (const doctor::Check& check : checks) {
    EXPECT_EQ(check.group, "Agent Info.plist");
    if (check.id == GetParam().failing) {
      EXPECT_EQ(check.status, GetParam().status) << check.detail;
      EXPECT_FALSE(check.fix.empty());
    } else {
      EXPECT_EQ(check.status, doctor::Status::Ok) << check.id << check.detail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AgentPlistCheckTest,
    ::testing::Values(
        PlistCase{"AsBuilt", nullptr, nullptr, ""},
        PlistCase{"InTheDock", "LSBackgroundOnly", false,
                  "agent-plist.background-only", doctor::Status::Fail},
        PlistCase{"NoMinimumSystem", "LSMinimumSystemVersion", "",
                  "agent-plist.minimum-system-version", doctor::Status::Warn},
        PlistCase{"AppNap", "LSAppNapIsDisabled", false, "agent-plist.app-nap",
                  doctor::Status::Warn},
        PlistCase{"NoSuddenTermination", "NSSupportsSuddenTermination", "YES",
                  "agent-plist.sudden-termination", doctor::Status::Fail}),
    [](const auto& info) { return std::string(info.param.name); });

// The identifiers the kit reads must be those an agent's build writes: a
// quit name that is not the main application's is a fault.
TEST(AgentPlistCheckTest, AQuitNameOfAnotherApplicationFails) {
  doctor::Context context = builtAgent();
  context.agent.gracefulQuitName = "com.example.other.GracefulQuit";
  std::vector<doctor::Check> checks;
  doctor::Report report(checks);
  doctor::checkAgentInfoPlist(report, context);
  bool seen = false;
  for (const doctor::Check& check : checks) {
    if (check.id == "agent-plist.identifiers") {
      seen = true;
      EXPECT_EQ(check.status, doctor::Status::Fail) << check.detail;
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
