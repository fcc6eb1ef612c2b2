// Files, bundles and processes that no honest main application would make:
// the backend must neither crash, nor block, nor lose its way on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract/agent_flag.h"
#include "platform/linux/bundle_reader.h"
#include "platform/linux/bundles.h"
#include "platform/linux/property_lists.h"
#include "platform/linux/running_applications.h"
#include "platform/macos_services.h"
#include "tests/platform/linux/platform_helpers.h"
#include "tests/support/plist_fixtures.h"
#include "tests/support/test_bundles.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// --- Flag files -----------------------------------------------------------

struct FlagFileCase {
  const char* name;
  // Puts something at `path`, a file in `dir`.
  std::function<void(const std::string& path, const std::string& dir)> make;
  agent_flag::State expected;
};

void PrintTo(const FlagFileCase& flagCase, std::ostream* out) {
  *out << flagCase.name;
}

class FlagFileTest : public ::testing::TestWithParam<FlagFileCase> {};

TEST_P(FlagFileTest, ReadsAsExpectedWithoutBlocking) {
  TempDir dir;
  const std::string path = dir.path() + "/flag";
  GetParam().make(path, dir.path());
  // A read that blocked would hang the test here; a read that took the
  // bytes of a huge file whole would end it with bad_alloc.
  const agent_flag::Reading reading =
      agent_flag::read(platform::FileURL::fileURLWithPath(path));
  EXPECT_EQ(agent_flag::describe(reading.state),
            agent_flag::describe(GetParam().expected));
}

void sparse(const std::string& path, off_t size) {
  testing_support::writeFile(path, "TRUE");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

void link(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, FlagFileTest,
    ::testing::Values(
        FlagFileCase{"Sparse64GiB",
                     [](const std::string& path, const std::string&) {
                       sparse(path, off_t{64} << 30);
                     },
                     agent_flag::State::TooLarge},
        FlagFileCase{"OneByteOverTheLimit",
                     [](const std::string& path, const std::string&) {
                       testing_support::writeFile(
                           path, "TRUE" + std::string(65533, ' '));
                     },
                     agent_flag::State::TooLarge},
        FlagFileCase{"ExactlyAtTheLimit",
                     [](const std::string& path, const std::string&) {
                       testing_support::writeFile(
                           path, "TRUE" + std::string(65532, ' '));
                     },
                     agent_flag::State::On},
        FlagFileCase{"Fifo",
                     [](const std::string& path, const std::string&) {
                       ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                     },
                     agent_flag::State::NotRegularFile},
        FlagFileCase{"Folder",
                     [](const std::string& path, const std::string&) {
                       testing_support::makeFolders(path);
                     },
                     agent_flag::State::NotRegularFile},
        FlagFileCase{"DevZero",
                     [](const std::string& path, const std::string&) {
                       link("/dev/zero", path);
                     },
                     agent_flag::State::NotRegularFile},
        FlagFileCase{"SymlinkLoop",
                     [](const std::string& path, const std::string&) {
                       link(path, path);
                     },
                     agent_flag::State::Unreadable},
        FlagFileCase{"ProcFile",
                     [](const std::string& path, const std::string&) {
                       link("/proc/self/status", path);
                     },
                     agent_flag::State::OtherText},
        FlagFileCase{"Missing", [](const std::string&, const std::string&) {},
                     agent_flag::State::Missing},
        FlagFileCase{"MissingFolderOnTheWay",
                     [](const std::string& path, const std::string&) {
                       testing_support::writeFile(path + ".x", "TRUE");
                     },
                     agent_flag::State::Missing}),
    [](const auto& info) { return info.param.name; });

// Opening a terminal without O_NOCTTY makes it the controlling terminal of a
// session leader, whose process then dies of SIGHUP when the terminal closes.
TEST(FlagFileTerminalTest, ATerminalIsNotReadAndNeverBecomesTheControllingOne) {
  int controller = -1;
  int terminal = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&controller, &terminal, name, nullptr, nullptr), 0);
  close(terminal);
  TempDir dir;
  const std::string path = dir.path() + "/flag";
  link(name, path);

  const pid_t child = fork();
  if (child == 0) {
    // A session of its own and no terminal, as the agent runs.
    setsid();
    const agent_flag::Reading reading =
        agent_flag::read(platform::FileURL::fileURLWithPath(path));
    const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
    _exit(reading.state == agent_flag::State::NotRegularFile && tty < 0 ? 0
                                                                        : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(controller);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- Info.plist files ------------------------------------------------------

using namespace plist_fixtures;

struct PlistCase {
  const char* name;
  // Made when the case runs: gtest builds every case's parameters at start,
  // and some of these are megabytes, copied several times.
  std::string (*bytes)();
  bool readable;
};

void PrintTo(const PlistCase& plistCase, std::ostream* out) {
  *out << plistCase.name;
}

class InfoPlistTest : public ::testing::TestWithParam<PlistCase> {};

TEST_P(InfoPlistTest, GivesABundleOnlyWhenWellFormed) {
  const auto info =
      platform::linux_backend::parseBundleInfo(GetParam().bytes());
  EXPECT_EQ(info.has_value(), GetParam().readable);
  if (info) {
    EXPECT_EQ(info->identifier, "com.x");
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Hostile, InfoPlistTest,
    ::testing::Values(
        PlistCase{"NulInIdentifier",
                  [] { return xmlInfo("com.x\0evil"s, "X", ""); }, false},
        PlistCase{"NulInExecutable",
                  [] { return xmlInfo("com.x", "X\0Y"s, ""); }, false},
        PlistCase{"Nested400000Deep",
                  [] { return xmlInfo("com.x", "X", nestedArrays(400000)); },
                  false},
        PlistCase{"Nested100000DeepUnderTheSizeLimit",
                  [] { return xmlInfo("com.x", "X", nestedArrays(100000)); },
                  false},
        PlistCase{"OneLevelTooDeep",
                  [] {
                    return xmlInfo(
                        "com.x", "X",
                        nestedArrays(platform::linux_backend::kMaxPlistDepth));
                  },
                  false},
        PlistCase{"DeepBehindFakeClosesInAComment",
                  [] {
                    return xmlInfo(
                        "com.x", "X",
                        "<key>A</key><array><!--</array></array>-->" +
                            arrays(platform::linux_backend::kMaxPlistDepth -
                                   1) +
                            "</array>");
                  },
                  false},
        PlistCase{"UnterminatedComment",
                  [] { return xmlInfo("com.x", "X", "<!-- open"); }, false},
        PlistCase{"LargerThanOneMiB",
                  [] {
                    return xmlInfo("com.x", "X",
                                   "<!--" + std::string(1 << 20, ' ') + "-->");
                  },
                  false},
        PlistCase{"BinaryNested100000Deep", [] { return binaryNested(100000); },
                  false},
        PlistCase{"BinaryOneLevelTooDeep",
                  [] {
                    return binaryNested(
                        platform::linux_backend::kMaxPlistDepth + 1);
                  },
                  false},
        PlistCase{"BinaryCycle", [] { return binaryNested(3, true); }, false},
        PlistCase{"BinaryTruncated",
                  [] { return binaryNested(3).substr(0, 20); }, false},
        PlistCase{"OpenStep", [] { return "{ CFBundleIdentifier = com.x; }"s; },
                  false},
        PlistCase{"BinarySharedLevels24", [] { return binarySharedLevels(24); },
                  false},
        PlistCase{"BinaryLeafShared250000Times",
                  [] { return binarySharedLeaf(250000); }, false},
        PlistCase{"ProcessingInstructionEndingAtOnce",
                  [] { return hiddenDepth("<key>A</key><true/><?>"); }, false},
        PlistCase{"ScalarEndInsideACdataSection",
                  [] {
                    return hiddenDepth(
                        "<key>A</key><string><![CDATA[</string><?]]>"
                        "</string>");
                  },
                  false},
        PlistCase{"ScalarEndInsideAComment",
                  [] {
                    return hiddenDepth(
                        "<key>A</key><string>x<!--</string><?-->y"
                        "</string>");
                  },
                  false},
        PlistCase{"DoctypeWithAnInternalSubset",
                  [] {
                    return "<!DOCTYPE plist [ <!ENTITY a \"b\"> ]>" +
                           xmlInfo("com.x", "X", "");
                  },
                  false},
        PlistCase{"UnknownElement",
                  [] {
                    return xmlInfo("com.x", "X",
                                   "<key>A</key><foo>" + arrays(40) + "</foo>");
                  },
                  false},
        PlistCase{"EntityHeavy",
                  [] {
                    return xmlInfo("com.x", "X",
                                   "<key>A</key><string>" +
                                       repeated("&amp;", 50000) + "</string>");
                  },
                  false}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Honest, InfoPlistTest,
    ::testing::Values(
        PlistCase{"AtTheDepthLimit",
                  [] {
                    return xmlInfo(
                        "com.x", "X",
                        nestedArrays(platform::linux_backend::kMaxPlistDepth -
                                     1));
                  },
                  true},
        PlistCase{
            "BinaryWithSharedStrings",
            [] {
              return binaryInfo({binaryReferences(0xA, {4, 4, 5, 5}, 1, 4)}, 1);
            },
            true},
        PlistCase{"ManyEntriesNearTheSizeLimit",
                  [] { return xmlInfo("com.x", "X", manyEntries(240 * 1024)); },
                  true},
        PlistCase{"AFewEntities",
                  [] {
                    return xmlInfo("com.x", "X",
                                   "<key>A</key><string>Tom &amp; Jerry &#169; "
                                   "&lt;1&gt;</string>");
                  },
                  true},
        PlistCase{"CommentsCdataAndEmptyContainers",
                  [] {
                    return xmlInfo(
                        "com.x", "X",
                        "<!-- <array> --><key>A</key><array/>"
                        "<key>B</key><string><![CDATA[<dict>]]></string>"
                        "<key>C</key><dict></dict>");
                  },
                  true}),
    [](const auto& info) { return info.param.name; });

TEST(PlistMeasureTest, CountsSharedObjectsOncePerReference) {
  using platform::linux_backend::binaryPlistWithinLimits;
  platform::linux_backend::PlistMeasure measure;
  ASSERT_TRUE(binaryPlistWithinLimits(binaryNested(5), &measure));
  EXPECT_EQ(measure.depth, 4);  // the innermost array is empty
  EXPECT_EQ(measure.objects, 5u);
  // The root dictionary, its three keys and two string values, and 2^k
  // arrays at level k below the third value.
  ASSERT_TRUE(binaryPlistWithinLimits(binarySharedLevels(4), &measure));
  EXPECT_EQ(measure.objects, 6u + 1 + 2 + 4 + 8 + 16);
  EXPECT_EQ(measure.depth, 5);
}

TEST(PlistMeasureTest, CountsXmlValuesAndEntityWork) {
  platform::linux_backend::PlistMeasure measure;
  ASSERT_TRUE(platform::linux_backend::xmlPlistWithinLimits(
      xmlInfo("com.x", "X", "<key>A</key><string>a&amp;b&amp;c</string>"),
      &measure));
  EXPECT_EQ(measure.objects, 7u);
  EXPECT_EQ(measure.depth, 1);
  EXPECT_EQ(measure.entityWork, 2u * 13u);
}

// --- Processes and bundles --------------------------------------------------

// Any process of the user that runs from a hostile bundle is met by every
// scan, whatever identifier it asks for.
TEST(HostileBundleTest, ARunningProcessWithAHostileInfoPlistMatchesNothing) {
  TempDir dir;
  std::vector<pid_t> started;
  for (const auto& [name, plist] :
       std::vector<std::pair<std::string, std::string>>{
           {"Nul", xmlInfo("com.x\0y"s, "App", "")},
           {"Deep", xmlInfo("com.x", "App", nestedArrays(400000))},
           {"DeepBinary", binaryNested(100000)}}) {
    const std::string exe = testing_support::makeBundle(
        dir.path() + "/" + name + ".app", "unused", TEST_HELPER_EXE);
    testing_support::writeFile(
        dir.path() + "/" + name + ".app/Contents/Info.plist", plist);
    started.push_back(testing_support::spawn({exe, "sleep"}));
  }
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return testing_support::processesUnder(dir.path()).size() == 3; },
      5s));
  EXPECT_TRUE(runningPids("com.x").empty());
  EXPECT_TRUE(runningPids("").empty());
  for (pid_t pid : started) {
    testing_support::killAndReap(pid);
  }
}

TEST(HostileBundleTest, AnExecutableThatLeadsOutOfTheBundleIsNotStarted) {
  TempDir dir;
  const std::string outside = dir.path() + "/outside";
  testing_support::copyFile(TEST_HELPER_EXE, outside, 0755);
  const std::string linkOut = dir.path() + "/LinkOut.app";
  testing_support::writeInfoPlist(linkOut, uniqueId("linkout"), "App");
  testing_support::makeFolders(linkOut + "/Contents/MacOS");
  link(outside, linkOut + "/Contents/MacOS/App");
  const std::string nul = dir.path() + "/Nul.app";
  testing_support::makeBundle(nul, uniqueId("nul"), TEST_HELPER_EXE);
  testing_support::writeFile(nul + "/Contents/Info.plist",
                             xmlInfo(uniqueId("nul"), "App\0x"s, ""));
  const std::string macOSOut = dir.path() + "/MacOSOut.app";
  testing_support::writeInfoPlist(macOSOut, uniqueId("macosout"), "outside");
  link(dir.path(), macOSOut + "/Contents/MacOS");

  for (const std::string& bundle : {linkOut, nul, macOSOut}) {
    const OpenResult outcome = openAndWait(bundle);
    EXPECT_FALSE(outcome.app) << bundle;
    EXPECT_TRUE(outcome.error) << bundle;
  }
  EXPECT_TRUE(testing_support::processesUnder(dir.path()).empty());
}

TEST(HostileBundleTest, ALinkInsideTheBundleStartsTheResolvedFileOnce) {
  TempDir dir;
  const std::string bundle = dir.path() + "/Inside.app";
  const std::string id = uniqueId("inside");
  testing_support::makeBundle(bundle, id, TEST_HELPER_EXE, "Real");
  link("Real", bundle + "/Contents/MacOS/App");
  testing_support::writeInfoPlist(bundle, id, "App");

  const OpenResult first = openAndWait(bundle);
  ASSERT_TRUE(first.app);
  EXPECT_EQ(runningPids(id), std::vector<int>{first.app->processIdentifier()});
  const OpenResult second = openAndWait(bundle);
  ASSERT_TRUE(second.app);
  EXPECT_EQ(second.app->processIdentifier(), first.app->processIdentifier());
}

TEST(HostileBundleTest, AnExecutableReallyNamedDeletedIsSeenRunning) {
  TempDir dir;
  const std::string id = uniqueId("deleted");
  const std::string exe = testing_support::makeBundle(
      dir.path() + "/Named.app", id, TEST_HELPER_EXE, " (deleted)");
  const pid_t pid = testing_support::spawn({exe, "sleep"});
  EXPECT_TRUE(
      testing_support::waitUntil([&] { return !runningPids(id).empty(); }, 5s));
  testing_support::killAndReap(pid);
}

// Two agents that find the main application missing at the same moment must
// start it once between them.
// Two agents open their main application at the same instant: from the same
// folder, or each from its own copy of it (one identifier, two folders).
class OpenAtOnceTest : public ::testing::TestWithParam<bool> {};

TEST_P(OpenAtOnceTest, StartsOneInstance) {
  TempDir dir;
  const std::string bundle = dir.path() + "/Main.app";
  const std::string id = uniqueId("twice");
  testing_support::makeBundle(bundle, id, TEST_HELPER_EXE);
  std::string other = bundle;
  if (GetParam()) {
    other = dir.path() + "/Copy.app";
    testing_support::makeBundle(other, id, TEST_HELPER_EXE);
  }
  for (int round = 0; round < 8; ++round) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long at =
        (static_cast<long long>(now.tv_sec) + 1) * 1'000'000'000LL;
    // Four openers, two for each folder, make the race likely every round.
    std::vector<pid_t> openers;
    for (const std::string& target : {bundle, other, bundle, other}) {
      openers.push_back(testing_support::spawn(
          {TEST_HELPER_EXE, "open-at", std::to_string(at), target}));
    }
    for (pid_t opener : openers) {
      EXPECT_EQ(testing_support::waitForExit(opener, 20s), 0);
    }
    EXPECT_EQ(runningPids(id).size(), 1u) << "round " << round;
    for (int pid : runningPids(id)) {
      kill(pid, SIGKILL);
    }
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return runningPids(id).empty(); }, 5s));
  }
}

INSTANTIATE_TEST_SUITE_P(Bundles, OpenAtOnceTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "FromTwoCopies"
                                             : "FromTheSameFolder";
                         });

// An application whose executable is a script that execs a program from
// elsewhere: /proc/<pid>/exe never lies in the bundle, yet the application
// the workspace opened is seen running, and opening it again starts nothing.
TEST(HostileBundleTest, AnApplicationWhoseExecutableIsAScriptIsSeenRunning) {
  TempDir dir;
  const std::string bin = dir.path() + "/bin";
  const std::string program = bin + "/program";
  testing_support::makeFolders(bin);
  testing_support::copyFile(TEST_HELPER_EXE, program, 0755);
  const std::string bundle = dir.path() + "/Script.app";
  const std::string id = uniqueId("script");
  testing_support::writeInfoPlist(bundle, id, "App");
  testing_support::makeFolders(bundle + "/Contents/MacOS");
  testing_support::writeFile(bundle + "/Contents/MacOS/App",
                             "#!/bin/sh\nexec '" + program + "' sleep\n");
  chmod((bundle + "/Contents/MacOS/App").c_str(), 0755);

  const OpenResult first = openAndWait(bundle);
  ASSERT_TRUE(first.app.has_value());
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return testing_support::processesUnder(bin).size() == 1; }, 5s));
  for (int again = 0; again < 2; ++again) {
    const OpenResult next = openAndWait(bundle);
    ASSERT_TRUE(next.app.has_value());
    EXPECT_EQ(next.app->processIdentifier(), first.app->processIdentifier());
  }
  EXPECT_EQ(runningPids(id), std::vector<int>{first.app->processIdentifier()});
  EXPECT_EQ(testing_support::processesUnder(bin).size(), 1u);
}

// A process that may start no further thread (its user is at the process
// limit) gets an error from the launch, instead of aborting.
TEST(HostileBundleTest, ALaunchWithNoThreadToRunOnFailsWithAnError) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "root drops to user 65534, whom the process limit binds";
  }
  TempDir dir;
  const std::string helper =
      testing_support::copyForAnyUser(TEST_HELPER_EXE, dir.path());
  const std::string bundle = dir.path() + "/Limited.app";
  testing_support::makeBundle(bundle, uniqueId("limited"), helper);
  const pid_t opener =
      testing_support::spawn({helper, "open-without-threads", bundle});
  EXPECT_EQ(testing_support::waitForExit(opener, 20s), 0);
}

int countEntries(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(folder)) {
    ++count;
  }
  return count;
}

std::vector<pid_t> zombieChildren() {
  std::vector<pid_t> zombies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        testing_support::parentOf(std::stoi(name)) == getpid() &&
        !testing_support::isAlive(std::stoi(name))) {
      zombies.push_back(std::stoi(name));
    }
  }
  return zombies;
}

// Launches that succeed and launches that fail, each path taken many times,
// leave no descriptor, thread or zombie in the launching process.
TEST(HostileBundleTest, FiveHundredLaunchesLeaveNothingBehind) {
  TempDir dir;
  const std::string quick = dir.path() + "/Quick.app";
  testing_support::makeBundle(quick, uniqueId("quick"), "/bin/true");
  const std::string broken = dir.path() + "/Broken.app";
  testing_support::writeInfoPlist(broken, uniqueId("broken"), "Missing");
  openAndWait(broken);  // the launcher's own thread exists from here on
  const int descriptors = countEntries("/proc/self/fd");
  const int threads = countEntries("/proc/self/task");

  int opened = 0;
  for (int launch = 0; launch < 500; ++launch) {
    opened += openAndWait(launch % 2 == 0 ? quick : broken).app ? 1 : 0;
  }

  EXPECT_EQ(opened, 250);
  EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
  // Info.plists are read in processes of their own, not on threads.
  EXPECT_EQ(countEntries("/proc/self/task"), threads);
  EXPECT_TRUE(zombieChildren().empty());
}

TEST(HostileBundleTest, AnUndumpableProcessOfTheUserIsSeenRunning) {
  TempDir dir;
  // Readable by the ordinary user the helper becomes when run as root.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string id = uniqueId("undumpable");
  const std::string exe = testing_support::makeBundle(
      dir.path() + "/Undumpable.app", id, TEST_HELPER_EXE);
  const pid_t scanner =
      testing_support::spawn({TEST_HELPER_EXE, "scan-undumpable", id, exe});
  EXPECT_EQ(testing_support::waitForExit(scanner, 20s), 0);
}

}  // namespace
