// The doctor of quorvantis-keepalive against fixture bundles built in each
// test, run as the program an integrator runs, with HOME pointing at a home of
// the test's.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_config.h"
#include "contract/agent_flag.h"
#include "contract/values.h"
#include "tests/support/flag_cases.h"
#include "tests/support/test_bundles.h"
#include "tools/doctor/checks.h"
#include "tools/doctor/doctor.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
namespace fs = std::filesystem;

void writeEntitlements(const std::string& path,
                       const std::vector<std::string>& groups, bool sandbox) {
  plist_t root = plist_new_dict();
  if (sandbox) {
    plist_dict_set_item(root, "com.apple.security.app-sandbox",
                        plist_new_bool(1));
  }
  plist_t list = plist_new_array();
  for (const std::string& group : groups) {
    plist_array_append_item(list, plist_new_string(group.c_str()));
  }
  plist_dict_set_item(root, "com.apple.security.application-groups", list);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  testing_support::writeFile(path, std::string(xml, length));
  std::free(xml);
  plist_free(root);
}

struct DoctorRun {
  int status;
  std::string output;
};

// The agent bundle's folder name, as this build names it.
std::string agentApp() {
  return std::string(agent_config::kAgentName) + ".app";
}

// A main application with the agent embedded as the build made it, its
// entitlement files, and the flag file saying TRUE in the group container.
class Embedding {
 public:
  Embedding()
      : home(dir.path() + "/home"),
        mainApp(dir.path() + "/Applications/Main.app"),
        agent(mainApp + "/Contents/Library/LoginItems/" + agentApp()),
        agentEntitlements(dir.path() + "/agent.entitlements"),
        mainEntitlements(dir.path() + "/main.entitlements") {
    testing_support::makeBundle(mainApp, agent_config::kMainAppBundleId,
                                TEST_HELPER_EXE, "Main");
    testing_support::makeFolders(mainApp + "/Contents/Library/LoginItems");
    testing_support::copyTree(AGENT_BUNDLE, agent);
    writeEntitlements(agentEntitlements, {agent_config::kAppGroupId}, true);
    writeEntitlements(mainEntitlements, {agent_config::kAppGroupId}, false);
    writeFlag(agent_config::kAppGroupId, "TRUE\n");
  }

  std::string flagPath(const std::string& group) const {
    return home + "/Library/Group Containers/" + group + "/" +
           std::string(agent_flag::kRelativePath);
  }

  void writeFlag(const std::string& group, const std::string& bytes) const {
    const std::string path = flagPath(group);
    testing_support::makeFolders(fs::path(path).parent_path());
    testing_support::writeFile(path, bytes);
  }

  DoctorRun doctor(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {KEEPALIVE_TOOL};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(),
                {"--app", mainApp, "doctor", "--agent-entitlements",
                 agentEntitlements, "--main-entitlements", mainEntitlements});
    std::string command;
    for (const std::string& arg : argv) {
      command += "'" + arg + "' ";
    }
    const std::string output = testing_support::runAndCapture(
        {"/bin/sh", "-c", command + "2>&1; echo \"status=$?\""},
        {"HOME=" + home});
    const std::size_t at = output.rfind("status=");
    return {std::atoi(output.c_str() + at + 7), output.substr(0, at)};
  }

  TempDir dir;
  std::string home;
  std::string mainApp;
  std::string agent;
  std::string agentEntitlements;
  std::string mainEntitlements;
};

std::string agentExecutable(const Embedding& embedding) {
  return embedding.agent + "/Contents/MacOS/" + agent_config::kAgentName;
}

// Puts the string value `to` in place of `from` in the agent's Info.plist.
void replaceAgentString(const Embedding& embedding, const std::string& from,
                        const std::string& to) {
  const std::string plist = embedding.agent + "/Contents/Info.plist";
  std::string text = testing_support::readFile(plist);
  const std::string old = "<string>" + from + "</string>";
  text.replace(text.find(old), old.size(), "<string>" + to + "</string>");
  testing_support::writeFile(plist, text);
}

struct BrokenSetUp {
  const char* name;
  std::function<void(Embedding&)> breakIt;
  std::string expectedLine;  // the start of the line, status included
  int status;
};

void PrintTo(const BrokenSetUp& setUp, std::ostream* out) {
  *out << setUp.name;
}

class DoctorTest : public ::testing::TestWithParam<BrokenSetUp> {};

TEST(DoctorHealthyTest, AHealthySetUpPassesEveryCheck) {
  Embedding embedding;
  const DoctorRun run = embedding.doctor();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  ok    flag file "), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("  ok    agent: application group"),
            std::string::npos)
      << run.output;
}

// An identifier or a flag from outside shows as text: it cannot act on the
// terminal, nor forge a line of the report.
TEST(DoctorHealthyTest, TextFromOutsideCannotForgeALineOrActOnTheTerminal) {
  struct Case {
    const char* name;
    std::function<void(Embedding&)> make;
  };
  const std::string forged = "\n  ok    forged\x1B]0;owned\x07\xC2\x9B";
  const Case cases[] = {
      {"the main application's identifier",
       [&](Embedding& e) {
         testing_support::writeInfoPlist(
             e.mainApp, agent_config::kMainAppBundleId + forged, "Main",
             /*binary=*/true);
       }},
      {"the flag's text",
       [&](Embedding& e) {
         e.writeFlag(agent_config::kAppGroupId, "on" + forged);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Embedding embedding;
    c.make(embedding);
    const DoctorRun run = embedding.doctor();
    EXPECT_EQ(run.output.find("\n  ok    forged"), std::string::npos)
        << run.output;
    EXPECT_EQ(testing_support::unreadableIn(run.output), "") << run.output;
    EXPECT_NE(run.output.find("\\x0A  ok    forged\\x1B]0;owned"),
              std::string::npos)
        << run.output;
  }
}

TEST_P(DoctorTest, ReportsTheBrokenPartWithItsFix) {
  Embedding embedding;
  GetParam().breakIt(embedding);
  const DoctorRun run = embedding.doctor();
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  const std::size_t line = run.output.find("\n  " + GetParam().expectedLine);
  ASSERT_NE(line, std::string::npos) << run.output;
  // Every line that is not ok is followed by how to fix it.
  const std::size_t next = run.output.find('\n', line + 1);
  EXPECT_EQ(run.output.compare(next, 14, "\n        fix: "), 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, DoctorTest,
    ::testing::Values(
        BrokenSetUp{"AgentOneLevelTooDeep",
                    [](Embedding& e) {
                      const std::string deeper =
                          e.mainApp + "/Contents/Library/LoginItems/Extra/" +
                          agentApp();
                      testing_support::makeFolders(
                          fs::path(deeper).parent_path());
                      fs::rename(e.agent, deeper);
                    },
                    "FAIL  no agent in Contents/Library/LoginItems; found at "
                    "Contents/Library/LoginItems/Extra/" +
                        agentApp(),
                    1},
        BrokenSetUp{"WrongMainIdentifier",
                    [](Embedding& e) {
                      testing_support::writeInfoPlist(e.mainApp, "com.other",
                                                      "Main");
                    },
                    "FAIL  main application identifier com.other", 1},
        BrokenSetUp{"AgentIdentifierIsTheMainApplications",
                    [](Embedding& e) {
                      replaceAgentString(e, agent_config::kAgentBundleId,
                                         agent_config::kMainAppBundleId);
                    },
                    "FAIL  agent identifier " +
                        std::string(agent_config::kMainAppBundleId) +
                        ", the main application's",
                    1},
        BrokenSetUp{"AgentBuiltForAnotherGroup",
                    [](Embedding& e) {
                      replaceAgentString(e, agent_config::kAppGroupId,
                                         "group.com.elsewhere");
                    },
                    // The agent's own group, which the main application
                    // does not hold.
                    "FAIL  main application: application groups", 1},
        BrokenSetUp{"AgentWithAnotherApplicationsQuitName",
                    [](Embedding& e) {
                      replaceAgentString(
                          e, agent_config::kGracefulQuitNotificationName,
                          "com.other.GracefulQuit");
                    },
                    "FAIL  the identifiers the keep-alive kit reads", 1},
        // An agent built before it supported sudden termination holds up
        // a log out on macOS.
        BrokenSetUp{"AgentWithoutSuddenTermination",
                    [](Embedding& e) {
                      const std::string plist =
                          e.agent + "/Contents/Info.plist";
                      std::string text = testing_support::readFile(plist);
                      const std::size_t key =
                          text.find("<key>NSSupportsSuddenTermination</key>");
                      text.erase(key, text.find("<true/>", key) + 7 - key);
                      testing_support::writeFile(plist, text);
                    },
                    "FAIL  NSSupportsSuddenTermination is not true", 1},
        BrokenSetUp{"AgentExecutableMissing",
                    [](Embedding& e) { fs::remove(agentExecutable(e)); },
                    "FAIL  agent executable", 1},
        BrokenSetUp{
            "AgentExecutableNotExecutable",
            [](Embedding& e) { chmod(agentExecutable(e).c_str(), 0644); },
            "FAIL  agent executable", 1},
        // The agent finds itself by its real path: a link to a shared
        // copy, or an executable that is a link to elsewhere, puts the
        // main application out of its reach.
        BrokenSetUp{"AgentBundleIsALinkToASharedCopy",
                    [](Embedding& e) {
                      const std::string shared =
                          e.dir.path() + "/Shared/" + agentApp();
                      testing_support::makeFolders(e.dir.path() + "/Shared");
                      fs::rename(e.agent, shared);
                      fs::create_symlink(shared, e.agent);
                    },
                    "FAIL  the agent runs as ", 1},
        BrokenSetUp{"AgentExecutableIsALinkElsewhere",
                    [](Embedding& e) {
                      const std::string elsewhere =
                          e.dir.path() + "/agent-program";
                      fs::rename(agentExecutable(e), elsewhere);
                      fs::create_symlink(elsewhere, agentExecutable(e));
                    },
                    "FAIL  the agent runs as ", 1},
        BrokenSetUp{"MainExecutableLeadsOutOfItsBundle",
                    [](Embedding& e) {
                      const std::string exe =
                          e.mainApp + "/Contents/MacOS/Main";
                      fs::rename(exe, e.dir.path() + "/main-program");
                      fs::create_symlink(e.dir.path() + "/main-program", exe);
                    },
                    "FAIL  main executable Contents/MacOS/Main leads to", 1},
        BrokenSetUp{"MainEntitlementsWithoutTheGroup",
                    [](Embedding& e) {
                      writeEntitlements(e.mainEntitlements,
                                        {"group.com.elsewhere"}, false);
                    },
                    "FAIL  main application: application groups "
                    "group.com.elsewhere",
                    1},
        BrokenSetUp{"AgentEntitlementsWithTwoGroups",
                    [](Embedding& e) {
                      writeEntitlements(
                          e.agentEntitlements,
                          {agent_config::kAppGroupId, "group.com.elsewhere"},
                          true);
                    },
                    "FAIL  agent: application groups", 1},
        BrokenSetUp{"FlagWithTheWrongText",
                    [](Embedding& e) {
                      e.writeFlag(agent_config::kAppGroupId, "yes\n");
                    },
                    "warn  flag file", 0},
        BrokenSetUp{"FlagInAnotherGroupsContainer",
                    [](Embedding& e) {
                      fs::remove(e.flagPath(agent_config::kAppGroupId));
                      e.writeFlag("group.com.elsewhere", "TRUE");
                    },
                    "warn  flag file", 0}),
    [](const auto& info) { return info.param.name; });

// Provisioning profiles as Apple makes them, CMS-signed property lists, made
// here with a throw-away key and certificate (OpenSSL's command line).
class Profiles {
 public:
  Profiles() {
    testing_support::runAndCapture(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-keyout", dir_.path() + "/key.pem", "-out", dir_.path() + "/cert.pem",
         "-subj", "/CN=Quorvantis test signer", "-days", "2"},
        {});
    testing_support::runAndCapture(
        {"/usr/bin/openssl", "x509", "-in", dir_.path() + "/cert.pem",
         "-outform", "DER", "-out", dir_.path() + "/cert.der"},
        {});
  }

  // The signer's certificate, which each profile lists, in base64.
  std::string certificate() const {
    std::string text = testing_support::runAndCapture(
        {"/usr/bin/openssl", "base64", "-A", "-in", dir_.path() + "/cert.der"},
        {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    return text;
  }

  // A profile of `team` for `appId` with `groups`, expiring `expiresIn`
  // seconds from now, listing `otherCertificates` certificates (of a
  // kilobyte and a half each) before the signer's, at `path`.
  void make(const std::string& path, const std::string& team,
            const std::string& appId, const std::vector<std::string>& groups,
            std::int64_t expiresIn, int otherCertificates = 0,
            const char* appIdKey = "com.apple.application-identifier") const {
    plist_t root = plist_new_dict();
    plist_t teams = plist_new_array();
    plist_array_append_item(teams, plist_new_string(team.c_str()));
    plist_dict_set_item(root, "TeamIdentifier", teams);
    // A placeholder: the date is written into the XML below, since
    // libplist takes dates as a 32-bit count that ends in 2069.
    plist_dict_set_item(root, "ExpirationDate", plist_new_date(0, 0));
    plist_t entitlements = plist_new_dict();
    plist_dict_set_item(entitlements, appIdKey,
                        plist_new_string(appId.c_str()));
    plist_t list = plist_new_array();
    for (const std::string& group : groups) {
      plist_array_append_item(list, plist_new_string(group.c_str()));
    }
    plist_dict_set_item(entitlements, "com.apple.security.application-groups",
                        list);
    plist_dict_set_item(root, "Entitlements", entitlements);
    const std::string der =
        testing_support::readFile(dir_.path() + "/cert.der");
    plist_t certificates = plist_new_array();
    const std::string other(1500, '\x30');
    for (int i = 0; i < otherCertificates; ++i) {
      plist_array_append_item(certificates,
                              plist_new_data(other.data(), other.size()));
    }
    plist_array_append_item(certificates,
                            plist_new_data(der.data(), der.size()));
    plist_dict_set_item(root, "DeveloperCertificates", certificates);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    std::string text(xml, length);
    std::free(xml);
    const std::time_t expires = std::time(nullptr) + expiresIn;
    std::tm parts{};
    gmtime_r(&expires, &parts);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &parts);
    const std::size_t at = text.find("<date>") + 6;
    text.replace(at, text.find("</date>") - at, date);
    testing_support::writeFile(path + ".plist", text);
    plist_free(root);
    testing_support::makeFolders(fs::path(path).parent_path());
    testing_support::runAndCapture(
        {"/usr/bin/openssl", "cms", "-sign", "-binary", "-nodetach", "-outform",
         "DER", "-in", path + ".plist", "-signer", dir_.path() + "/cert.pem",
         "-inkey", dir_.path() + "/key.pem", "-out", path},
        {});
    fs::remove(path + ".plist");
  }

 private:
  TempDir dir_;
};

struct ProfileCase {
  const char* name;
  std::string team;
  std::string appId;
  std::vector<std::string> groups;
  std::int64_t expiresIn;
  std::string expectedLine;
  int status;
  int otherCertificates = 0;
  const char* appIdKey = "com.apple.application-identifier";
};

void PrintTo(const ProfileCase& profile, std::ostream* out) {
  *out << profile.name;
}

class DoctorProfileTest : public ::testing::TestWithParam<ProfileCase> {};

// The doctor on an agent of team A1B2C3D4E5 (its entitlements say so, as
// a build with a profile signs it) whose embedded profile `make` writes.
DoctorRun doctorWithProfile(
    const std::function<void(const std::string& path)>& make) {
  Embedding embedding;
  std::string text = testing_support::readFile(embedding.agentEntitlements);
  text.replace(text.find("<dict>") + 6, 0,
               "\n\t<key>com.apple.developer.team-identifier</key>"
               "\n\t<string>A1B2C3D4E5</string>");
  testing_support::writeFile(embedding.agentEntitlements, text);
  make(embedding.agent + "/Contents/embedded.provisionprofile");
  return embedding.doctor();
}

// The agent's embedded profile, read as the system will: each mismatch is
// a fault, named.
TEST_P(DoctorProfileTest, ReadsTheEmbeddedProfile) {
  const DoctorRun run = doctorWithProfile([](const std::string& profile) {
    if (GetParam().team.empty()) {
      testing_support::writeFile(profile, "not a profile");
    } else {
      Profiles().make(profile, GetParam().team, GetParam().appId,
                      GetParam().groups, GetParam().expiresIn,
                      GetParam().otherCertificates, GetParam().appIdKey);
    }
  });
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  EXPECT_NE(run.output.find("\n  " + GetParam().expectedLine),
            std::string::npos)
      << run.output;
}

const std::string kAgentAppId =
    std::string("A1B2C3D4E5.") + agent_config::kAgentBundleId;

INSTANTIATE_TEST_SUITE_P(
    Profiles, DoctorProfileTest,
    ::testing::Values(
        ProfileCase{"Fitting",
                    "A1B2C3D4E5",
                    kAgentAppId,
                    {agent_config::kAppGroupId},
                    86400,
                    "ok    agent profile: team A1B2C3D4E5, application "
                    "identifier " +
                        kAgentAppId,
                    0},
        ProfileCase{"FittingByWildcard",
                    "A1B2C3D4E5",
                    "A1B2C3D4E5.*",
                    {agent_config::kAppGroupId},
                    86400,
                    "ok    agent profile: team A1B2C3D4E5",
                    0},
        // A large team's profile: 300 certificates, some 600 KiB.
        ProfileCase{"Large",
                    "A1B2C3D4E5",
                    kAgentAppId,
                    {agent_config::kAppGroupId},
                    86400,
                    "ok    agent profile: team A1B2C3D4E5",
                    0,
                    300},
        // The key an older profile names its App ID with.
        ProfileCase{"WithTheBareApplicationIdentifierKey",
                    "A1B2C3D4E5",
                    kAgentAppId,
                    {agent_config::kAppGroupId},
                    86400,
                    "ok    agent profile: team A1B2C3D4E5, application "
                    "identifier " +
                        kAgentAppId,
                    0,
                    0,
                    "application-identifier"},
        // Past 2069, where a 32-bit count of seconds since 2001 ends.
        ProfileCase{"ExpiringFarAhead",
                    "A1B2C3D4E5",
                    kAgentAppId,
                    {agent_config::kAppGroupId},
                    std::int64_t{60} * 365 * 86400,
                    "ok    agent profile: team A1B2C3D4E5, application "
                    "identifier " +
                        kAgentAppId + ", groups " + agent_config::kAppGroupId +
                        ", expires 20",
                    0},
        ProfileCase{"OfAnotherTeam",
                    "Z9Y8X7W6V5",
                    kAgentAppId,
                    {agent_config::kAppGroupId},
                    86400,
                    "FAIL  the profile's team is Z9Y8X7W6V5, the agent's "
                    "A1B2C3D4E5",
                    1},
        ProfileCase{"ForAnotherAppId",
                    "A1B2C3D4E5",
                    "A1B2C3D4E5.com.other.*",
                    {agent_config::kAppGroupId},
                    86400,
                    "FAIL  the profile's application identifier "
                    "A1B2C3D4E5.com.other.* does not cover the agent's " +
                        kAgentAppId,
                    1},
        ProfileCase{"WithoutTheGroup",
                    "A1B2C3D4E5",
                    kAgentAppId,
                    {"group.com.elsewhere"},
                    86400,
                    "FAIL  the profile's groups (group.com.elsewhere) do not "
                    "include " +
                        std::string(agent_config::kAppGroupId),
                    1},
        ProfileCase{"Expired",
                    "A1B2C3D4E5",
                    kAgentAppId,
                    {agent_config::kAppGroupId},
                    -86400,
                    "FAIL  the profile has expired",
                    1},
        ProfileCase{"NotAProfile",
                    "",
                    "",
                    {},
                    0,
                    "FAIL  the agent's embedded.provisionprofile is no "
                    "provisioning profile",
                    1}),
    [](const auto& info) { return info.param.name; });

// The profiles of the table that the Xcode build phase's test reads too:
// the doctor's verdict is the phase's.
TEST(DoctorProfileTableTest, GivesTheBuildPhasesVerdicts) {
  std::ifstream table(PROFILE_CASES);
  ASSERT_TRUE(table) << PROFILE_CASES;
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string name, fits;
    words >> name >> fits;
    if (name.empty() || name.starts_with('#')) {
      continue;
    }
    SCOPED_TRACE(name);
    ++rows;
    std::string team = "A1B2C3D4E5";
    int others = 0;
    std::int64_t days = 365;
    const char* key = "com.apple.application-identifier";
    for (std::string change; words >> change;) {
      const std::string value = change.substr(change.find('=') + 1);
      if (change.starts_with("team=")) {
        team = value;
      } else if (change.starts_with("others=")) {
        others = std::stoi(value);
      } else if (change.starts_with("expires-in-days=")) {
        days = std::stoll(value);
      } else if (change == "bare-app-id-key") {
        key = "application-identifier";
      } else {
        ADD_FAILURE() << "unknown change " << change;
      }
    }
    const DoctorRun run = doctorWithProfile([&](const std::string& profile) {
      Profiles().make(profile, team, kAgentAppId, {agent_config::kAppGroupId},
                      days * 86400, others, key);
    });
    EXPECT_EQ(run.status == 0 ? "yes" : "no", fits) << run.output;
  }
  EXPECT_GT(rows, 0);
}

// Signatures this system cannot make, judged from what the doctor would
// read of them on a Mac: a Debug build's one architecture and missing
// profile are warnings, a release's are faults; an embedded profile must
// list the certificate the agent is signed with, in any build; and the
// signature must be authorised for the group (the team for a
// team-prefixed group; for a group. group, a profile whose application
// identifier the signature claims, which an export that re-signed the
// agent without its profile no longer does).
struct SignatureCase {
  const char* name;
  bool debug = false;    // signed with get-task-allow
  bool profile = false;  // a profile is embedded
  bool signedWithProfilesCert =
      true;                 // the signing certificate is the profile's
  bool claimsAppId = true;  // the signature claims the profile's identifier
  const char* group = "group.com.example.editor";
  // The App ID the agent's profile covers (a trailing * for a wildcard).
  const char* profileAppId = "A1B2C3D4E5.com.example.editor.agent";
  // What the agent's signature claims, when not the agent's own App ID.
  const char* claim = "A1B2C3D4E5.com.example.editor.agent";
  // The main application's signature, when the case signs one with a
  // profile of the wildcard App ID: the application identifier it claims
  // ("" for none).
  const char* mainClaims = nullptr;
  std::vector<std::string> expected;  // "status id" of the signing checks
};

void PrintTo(const SignatureCase& signature, std::ostream* out) {
  *out << signature.name;
}

class DoctorSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(DoctorSignatureTest, JudgesTheBuildItComesFrom) {
  const SignatureCase& param = GetParam();
  TempDir dir;
  const std::string bundle = dir.path() + "/Helper.app";
  testing_support::makeFolders(bundle + "/Contents");
  const Profiles profiles;
  if (param.profile) {
    profiles.make(bundle + "/Contents/embedded.provisionprofile", "A1B2C3D4E5",
                  param.profileAppId, {"group.com.example.editor"}, 86400);
  }
  doctor::SigningFacts signing;
  signing.checked = true;
  signing.agentEntitlements = nlohmann::json::object();
  if (param.debug) {
    (*signing.agentEntitlements)["com.apple.security.get-task-allow"] = true;
  }
  if (param.profile && param.claimsAppId) {
    (*signing.agentEntitlements)["com.apple.application-identifier"] =
        param.claim;
  }
  signing.agentTeam = "A1B2C3D4E5";
  signing.agentArchitectures = {"arm64"};  // Xcode's Debug: the active one
  signing.agentCertificate = param.signedWithProfilesCert
                                 ? profiles.certificate()
                                 : std::string("MIIBnotTheProfilesCertificate");
  keepalive::Agent agent;
  agent.bundlePath = bundle;
  agent.bundleId = "com.example.editor.agent";
  agent.appGroupId = param.group;
  std::optional<doctor::SignedApp> main;
  if (param.mainClaims) {
    main = doctor::SignedApp{dir.path() + "/Editor.app", "com.example.editor"};
    testing_support::makeFolders(main->bundlePath + "/Contents");
    profiles.make(main->bundlePath + "/Contents/embedded.provisionprofile",
                  "A1B2C3D4E5", "A1B2C3D4E5.com.example.*",
                  {"group.com.example.editor"}, 86400);
    signing.mainTeam = "A1B2C3D4E5";
    signing.mainEntitlements = nlohmann::json::object();
    if (*param.mainClaims) {
      (*signing.mainEntitlements)["com.apple.application-identifier"] =
          param.mainClaims;
    }
  }
  std::vector<std::string> seen;
  for (const doctor::Check& check :
       doctor::checkSignature(agent, "A1B2C3D4E5", signing, main)) {
    if (check.id != "signing.profile-contents") {
      seen.push_back(std::string(doctor::statusName(check.status)) + " " +
                     check.id);
    }
    // A profile the export dropped is fixed at the export.
    if (check.id == "signing.group-authorised" && !param.claimsAppId) {
      EXPECT_NE(check.fix.find("export with manual signing"), std::string::npos)
          << check.fix;
    }
  }
  EXPECT_EQ(seen, param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DoctorSignatureTest,
    ::testing::Values(
        SignatureCase{
            .name = "DebugWithoutProfile",
            .debug = true,
            .expected = {"warn signing.architectures", "warn signing.profile"}},
        SignatureCase{
            .name = "ReleaseWithoutProfile",
            .expected = {"FAIL signing.architectures", "FAIL signing.profile"}},
        SignatureCase{
            .name = "DebugWithItsDevelopmentProfile",
            .debug = true,
            .profile = true,
            .expected = {"warn signing.architectures", "ok signing.profile",
                         "ok signing.group-authorised",
                         "ok signing.profile-certificate"}},
        SignatureCase{
            .name = "DebugWithADeveloperIdProfile",
            .debug = true,
            .profile = true,
            .signedWithProfilesCert = false,
            .expected = {"warn signing.architectures", "ok signing.profile",
                         "ok signing.group-authorised",
                         "FAIL signing.profile-certificate"}},
        // The exported application: the profile is still there, but the
        // export signed the agent without the entitlements it authorises.
        SignatureCase{
            .name = "ExportedWithoutItsProfile",
            .profile = true,
            .claimsAppId = false,
            .expected = {"FAIL signing.architectures", "ok signing.profile",
                         "FAIL signing.group-authorised",
                         "ok signing.profile-certificate"}},
        // A wildcard App ID covers the identifier the signature claims.
        SignatureCase{
            .name = "DebugWithAWildcardProfile",
            .debug = true,
            .profile = true,
            .profileAppId = "A1B2C3D4E5.com.example.*",
            .expected = {"warn signing.architectures", "ok signing.profile",
                         "ok signing.group-authorised",
                         "ok signing.profile-certificate"}},
        // Signed with the profile's entitlements as they stand.
        SignatureCase{
            .name = "ASignatureClaimingTheWildcard",
            .debug = true,
            .profile = true,
            .profileAppId = "A1B2C3D4E5.com.example.*",
            .claim = "A1B2C3D4E5.com.example.*",
            .expected = {"warn signing.architectures", "ok signing.profile",
                         "ok signing.group-authorised",
                         "ok signing.profile-certificate"}},
        SignatureCase{
            .name = "AProfileOfAnotherAppId",
            .debug = true,
            .profile = true,
            .profileAppId = "A1B2C3D4E5.com.example.other",
            .expected = {"warn signing.architectures", "ok signing.profile",
                         "FAIL signing.group-authorised",
                         "FAIL signing.profile-application-identifier",
                         "ok signing.profile-certificate"}},
        // The main application writes the flag into the same container:
        // its signature needs the same authorisation.
        SignatureCase{
            .name = "MainApplicationAuthorised",
            .debug = true,
            .profile = true,
            .mainClaims = "A1B2C3D4E5.com.example.editor",
            .expected = {"warn signing.architectures", "ok signing.profile",
                         "ok signing.group-authorised",
                         "ok signing.main-group-authorised",
                         "ok signing.profile-certificate"}},
        SignatureCase{
            .name = "MainApplicationExportedWithoutItsProfile",
            .debug = true,
            .profile = true,
            .mainClaims = "",
            .expected = {"warn signing.architectures", "ok signing.profile",
                         "ok signing.group-authorised",
                         "FAIL signing.main-group-authorised",
                         "ok signing.profile-certificate"}},
        SignatureCase{
            .name = "TeamPrefixedGroupOfTheSigningTeam",
            .group = "A1B2C3D4E5.com.example.editor",
            .expected = {"FAIL signing.architectures", "ok signing.profile",
                         "ok signing.group-authorised"}},
        SignatureCase{
            .name = "TeamPrefixedGroupOfAnotherTeam",
            .group = "Z9Y8X7W6V5.com.example.editor",
            .expected = {"FAIL signing.architectures", "ok signing.profile",
                         "FAIL signing.group-authorised"}}),
    [](const auto& info) { return info.param.name; });

TEST(DoctorHealthyTest, AFlagInAnotherContainerIsNamedInTheFix) {
  Embedding embedding;
  fs::remove(embedding.flagPath(agent_config::kAppGroupId));
  embedding.writeFlag("group.com.elsewhere", "TRUE");
  const DoctorRun run = embedding.doctor();
  EXPECT_NE(run.output.find("fix: a flag file lies in the container of "
                            "group.com.elsewhere"),
            std::string::npos)
      << run.output;
}

TEST(DoctorHealthyTest, ARunningMainApplicationIsShownWithItsPid) {
  Embedding embedding;
  const pid_t pid = testing_support::spawn(
      {embedding.mainApp + "/Contents/MacOS/Main", "sleep"});
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        return embedding.doctor().output.find(
                   "ok    main application running") != std::string::npos;
      },
      5s));
  const DoctorRun run = embedding.doctor();
  testing_support::killAndReap(pid);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("  ok    main application running: pid " +
                            std::to_string(pid) + "\n"),
            std::string::npos)
      << run.output;
}

// What the doctor says a running agent does comes from the contract's
// numbers as this build has them (a sanitizer build checks every second),
// never from words of its own.
TEST(DoctorHealthyTest, TheRelaunchAdviceNamesThisBuildsNumbers) {
  Embedding embedding;
  const DoctorRun run = embedding.doctor();
  const std::string interval =
      std::to_string(contract::kCheckInterval) +
      (contract::kCheckInterval == 1 ? " second," : " seconds,");
  for (const std::string& words :
       {"opens it within " + interval,
        "relaunched it " + std::to_string(contract::kMaxConsecutiveRelaunches) +
            " times in a row",
        "running " + std::to_string(contract::kStablePeriod) +
            " seconds after the latest relaunch"}) {
    EXPECT_NE(run.output.find(words), std::string::npos) << words << "\n"
                                                         << run.output;
  }
}

// The JSON form carries the same checks as the text form.
TEST(DoctorJsonTest, AgreesWithTheTextForm) {
  Embedding embedding;
  writeEntitlements(embedding.mainEntitlements, {}, false);
  const DoctorRun text = embedding.doctor();
  const DoctorRun json = embedding.doctor({"--json"});
  EXPECT_EQ(json.status, text.status);
  const nlohmann::json document = nlohmann::json::parse(json.output);
  EXPECT_EQ(document["bundle"], embedding.mainApp);
  EXPECT_EQ(document["failed"], text.status == 1);
  std::string rebuilt =
      "quorvantis-keepalive doctor: " + embedding.mainApp + "\n";
  std::string group;
  int failed = 0;
  int warned = 0;
  for (const auto& check : document["checks"]) {
    if (check["group"] != group) {
      group = check["group"];
      rebuilt += group + "\n";
    }
    std::string status = check["status"];
    failed += status == "FAIL";
    warned += status == "warn";
    status.resize(6, ' ');
    rebuilt += "  " + status + check["detail"].get<std::string>() + "\n";
    if (!check["fix"].get<std::string>().empty()) {
      rebuilt += "        fix: " + check["fix"].get<std::string>() + "\n";
    }
    EXPECT_FALSE(check["id"].get<std::string>().empty());
  }
  rebuilt += std::to_string(failed) + " failed, " + std::to_string(warned) +
             " warnings\n";
  EXPECT_EQ(rebuilt, text.output);
  EXPECT_GE(failed, 1);
}

TEST(DoctorUsageTest, BadUsageExitsWithTwo) {
  TempDir dir;
  for (const std::vector<std::string>& argv :
       std::vector<std::vector<std::string>>{
           {KEEPALIVE_TOOL, "doctor"},
           {KEEPALIVE_TOOL, "--app", dir.path(), "doctor", "--frobnicate"},
           {KEEPALIVE_TOOL, "--app", dir.path() + "/Missing.app", "doctor"},
           {KEEPALIVE_TOOL, "--app", dir.path(), "doctor",
            "--agent-entitlements", dir.path() + "/none"}}) {
    const std::string output = testing_support::runAndCapture(
        {"/bin/sh", "-c", "'" + argv[0] + "' " + [&] {
           std::string rest;
           for (std::size_t i = 1; i < argv.size(); ++i) {
             rest += "'" + argv[i] + "' ";
           }
           return rest;
         }() + ">/dev/null 2>&1; echo $?"});
    EXPECT_EQ(output, "2\n") << argv.back();
  }
}

// The doctor's verdict on the flag is the agent's own decision.
class DoctorFlagTest : public ::testing::TestWithParam<flag_cases::FlagBytes> {
};

TEST_P(DoctorFlagTest, AgreesWithTheAgent) {
  static Embedding embedding;
  embedding.writeFlag(agent_config::kAppGroupId, GetParam().bytes);
  const DoctorRun run = embedding.doctor({"--json"});
  const nlohmann::json document = nlohmann::json::parse(run.output);
  for (const auto& check : document["checks"]) {
    if (check["id"] == "now.flag") {
      EXPECT_EQ(check["status"] == "ok",
                GetParam().state == agent_flag::State::On);
      EXPECT_NE(
          check["detail"].get<std::string>().find(
              agent_flag::describe(GetParam().state) == std::string_view("on")
                  ? "reads on"
                  : std::string("reads off: ") +
                        std::string(agent_flag::describe(GetParam().state))),
          std::string::npos)
          << check["detail"];
      return;
    }
  }
  ADD_FAILURE() << "no now.flag check";
}

INSTANTIATE_TEST_SUITE_P(Files, DoctorFlagTest,
                         ::testing::ValuesIn(flag_cases::all()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Bundles no integrator means to make, but a disk can hold: the doctor still
// ends with a verdict (0 or 1) and, with --json, a document that parses.
struct OddSetUp {
  const char* name;
  std::function<void(Embedding&)> make;
};

void PrintTo(const OddSetUp& setUp, std::ostream* out) { *out << setUp.name; }

class DoctorOddTest : public ::testing::TestWithParam<OddSetUp> {};

TEST_P(DoctorOddTest, EndsWithAVerdictAndJsonThatParses) {
  Embedding embedding;
  GetParam().make(embedding);
  for (const bool json : {false, true}) {
    const DoctorRun run =
        json ? embedding.doctor({"--json"}) : embedding.doctor();
    EXPECT_TRUE(run.status == 0 || run.status == 1)
        << "status " << run.status << "\n"
        << run.output;
    if (json) {
      EXPECT_TRUE(nlohmann::json::accept(run.output)) << run.output;
    }
  }
}

// Moves the main application to `name` beside it.
void renameMainApp(Embedding& embedding, const std::string& name) {
  const std::string moved = fs::path(embedding.mainApp).parent_path() / name;
  fs::rename(embedding.mainApp, moved);
  embedding.mainApp = moved;
  embedding.agent = moved + "/Contents/Library/LoginItems/" + agentApp();
}

std::string infoPlist(const std::string& identifier, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
         "<dict><key>CFBundleIdentifier</key><string>" +
         identifier + "</string>" + body + "</dict></plist>\n";
}

void replaceWithLinkLoop(const std::string& path) {
  fs::remove_all(path);
  fs::create_symlink(fs::path(path).filename(), path);
}

INSTANTIATE_TEST_SUITE_P(
    Odd, DoctorOddTest,
    ::testing::Values(
        OddSetUp{"MainFolderNameNotUtf8",
                 [](Embedding& e) { renameMainApp(e, "Main\xff.app"); }},
        OddSetUp{"MainIdentifierNotUtf8",
                 [](Embedding& e) {
                   testing_support::writeFile(
                       e.mainApp + "/Contents/Info.plist",
                       infoPlist("com.\xe9",
                                 "<key>CFBundleExecutable</key>"
                                 "<string>Main</string>"));
                 }},
        OddSetUp{"FlagInAGroupNamedNotUtf8",
                 [](Embedding& e) {
                   fs::remove(e.flagPath(agent_config::kAppGroupId));
                   e.writeFlag("group.\xfe", "TRUE");
                 }},
        OddSetUp{"FlagTextLongerThanShownWithACharacterAtTheCut",
                 [](Embedding& e) {
                   e.writeFlag(agent_config::kAppGroupId,
                               std::string(39, 'x') + "\xc3\xa9yyy");
                 }},
        OddSetUp{"AgentMisplacedUnderAFolderNamedNotUtf8",
                 [](Embedding& e) {
                   const std::string helpers = e.mainApp + "/Contents/Hel\xff";
                   testing_support::makeFolders(helpers);
                   fs::rename(e.agent, helpers + "/" + agentApp());
                 }},
        OddSetUp{"AgentBundleIsALinkLoop",
                 [](Embedding& e) { replaceWithLinkLoop(e.agent); }},
        OddSetUp{"AgentExecutableIsALinkLoop",
                 [](Embedding& e) { replaceWithLinkLoop(agentExecutable(e)); }},
        OddSetUp{"AgentExecutableName300Characters",
                 [](Embedding& e) {
                   testing_support::writeFile(
                       e.agent + "/Contents/Info.plist",
                       infoPlist(agent_config::kAgentBundleId,
                                 "<key>CFBundleExecutable</key><string>" +
                                     std::string(300, 'x') + "</string>"));
                 }},
        OddSetUp{
            "ContentsClosed",
            [](Embedding& e) { chmod((e.mainApp + "/Contents").c_str(), 0); }},
        OddSetUp{"LoginItemsClosed",
                 [](Embedding& e) {
                   chmod((e.mainApp + "/Contents/Library/LoginItems").c_str(),
                         0);
                 }},
        OddSetUp{"MainInfoPlistNestedDeepBehindAProcessingInstruction",
                 [](Embedding& e) {
                   std::string deep;
                   for (int i = 0; i < 100000; ++i) {
                     deep += "<array>";
                   }
                   testing_support::writeFile(
                       e.mainApp + "/Contents/Info.plist",
                       infoPlist(agent_config::kMainAppBundleId,
                                 "<key>A</key><true/><?><key>B</key>" + deep +
                                     "<?x?>"));
                 }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
