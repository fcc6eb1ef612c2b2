// Files, bundles and processes that no honest main application would make:
// the backend must neither crash, nor block, nor lose its way on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_flag.h"
#include "platform/linux/bundles.h"
#include "platform/linux/plist_limits.h"
#include "platform/macos_services.h"
#include "tests/integration/platform_helpers.h"
#include "tests/integration/test_bundles.h"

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

std::string xmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
         "<dict>" +
         body + "</dict></plist>\n";
}

std::string xmlInfo(const std::string& identifier,
                    const std::string& executable, const std::string& extra) {
  return xmlPlist("<key>CFBundleIdentifier</key><string>" + identifier +
                  "</string><key>CFBundleExecutable</key><string>" +
                  executable + "</string>" + extra);
}

// Arrays nested `depth` levels deep.
std::string arrays(std::size_t depth) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += "<array>";
    close += "</array>";
  }
  return open + close;
}

// A dictionary entry whose value nests `depth` arrays (the root dictionary
// is one level more).
std::string nestedArrays(std::size_t depth) {
  return "<key>Deep</key>" + arrays(depth);
}

void bigEndian(std::string& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// A binary property list: `depth` arrays, each holding the next, the last
// empty; with `cycle` the innermost holds the outermost instead.
std::string binaryNested(std::uint64_t depth, bool cycle = false) {
  std::string bytes = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = 0; i < depth; ++i) {
    offsets.push_back(bytes.size());
    const bool last = i + 1 == depth;
    if (last && !cycle) {
      bytes += '\xA0';
    } else {
      bytes += '\xA1';
      bigEndian(bytes, last ? 0 : i + 1, 4);
    }
  }
  const std::uint64_t table = bytes.size();
  for (std::uint64_t offset : offsets) {
    bigEndian(bytes, offset, 4);
  }
  bytes += std::string(6, '\0');
  bytes += '\x04';  // offset size
  bytes += '\x04';  // reference size
  bigEndian(bytes, depth, 8);
  bigEndian(bytes, 0, 8);
  bigEndian(bytes, table, 8);
  return bytes;
}

struct PlistCase {
  const char* name;
  std::string bytes;
  bool readable;
};

void PrintTo(const PlistCase& plistCase, std::ostream* out) {
  *out << plistCase.name;
}

class InfoPlistTest : public ::testing::TestWithParam<PlistCase> {};

TEST_P(InfoPlistTest, GivesABundleOnlyWhenWellFormed) {
  const auto info = platform::linux_backend::parseBundleInfo(GetParam().bytes);
  EXPECT_EQ(info.has_value(), GetParam().readable);
  if (info) {
    EXPECT_EQ(info->identifier, "com.x");
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Hostile, InfoPlistTest,
    ::testing::Values(
        PlistCase{"NulInIdentifier", xmlInfo("com.x\0evil"s, "X", ""), false},
        PlistCase{"NulInExecutable", xmlInfo("com.x", "X\0Y"s, ""), false},
        PlistCase{"Nested400000Deep",
                  xmlInfo("com.x", "X", nestedArrays(400000)), false},
        PlistCase{"Nested100000DeepUnderTheSizeLimit",
                  xmlInfo("com.x", "X", nestedArrays(100000)), false},
        PlistCase{
            "OneLevelTooDeep",
            xmlInfo("com.x", "X",
                    nestedArrays(platform::linux_backend::kMaxPlistDepth)),
            false},
        PlistCase{
            "DeepBehindFakeClosesInAComment",
            xmlInfo("com.x", "X",
                    "<key>A</key><array><!--</array></array>-->" +
                        arrays(platform::linux_backend::kMaxPlistDepth - 1) +
                        "</array>"),
            false},
        PlistCase{"UnterminatedComment", xmlInfo("com.x", "X", "<!-- open"),
                  false},
        PlistCase{
            "LargerThanOneMiB",
            xmlInfo("com.x", "X", "<!--" + std::string(1 << 20, ' ') + "-->"),
            false},
        PlistCase{"BinaryNested100000Deep", binaryNested(100000), false},
        PlistCase{"BinaryOneLevelTooDeep",
                  binaryNested(platform::linux_backend::kMaxPlistDepth + 1),
                  false},
        PlistCase{"BinaryCycle", binaryNested(3, true), false},
        PlistCase{"BinaryTruncated", binaryNested(3).substr(0, 20), false},
        PlistCase{"OpenStep", "{ CFBundleIdentifier = com.x; }", false}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Honest, InfoPlistTest,
    ::testing::Values(
        PlistCase{
            "AtTheDepthLimit",
            xmlInfo("com.x", "X",
                    nestedArrays(platform::linux_backend::kMaxPlistDepth - 1)),
            true},
        PlistCase{"CommentsCdataAndEmptyContainers",
                  xmlInfo("com.x", "X",
                          "<!-- <array> --><key>A</key><array/>"
                          "<key>B</key><string><![CDATA[<dict>]]></string>"
                          "<key>C</key><dict></dict>"),
                  true}),
    [](const auto& info) { return info.param.name; });

TEST(BinaryPlistDepthTest, CountsContainersOnTheLongestChain) {
  using platform::linux_backend::binaryPlistDepthWithin;
  EXPECT_TRUE(binaryPlistDepthWithin(binaryNested(5), 4));  // last is empty
  EXPECT_FALSE(binaryPlistDepthWithin(binaryNested(6), 4));
}

// --- Processes and bundles --------------------------------------------------

// Any process of the user that runs from a hostile bundle is met by every
// scan, whatever identifier it asks for.
TEST(HostileBundleTest, ARunningProcessWithAHostileInfoPlistMatchesNothing) {
  TempDir dir;
  Reaper reaper{dir.path()};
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
  EXPECT_TRUE(pidsOf("com.x").empty());
  EXPECT_TRUE(pidsOf("").empty());
  for (pid_t pid : started) {
    testing_support::killAndReap(pid);
  }
}

TEST(HostileBundleTest, AnExecutableThatLeadsOutOfTheBundleIsNotStarted) {
  TempDir dir;
  Reaper reaper{dir.path()};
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
  Reaper reaper{dir.path()};
  const std::string bundle = dir.path() + "/Inside.app";
  const std::string id = uniqueId("inside");
  testing_support::makeBundle(bundle, id, TEST_HELPER_EXE, "Real");
  link("Real", bundle + "/Contents/MacOS/App");
  testing_support::writeInfoPlist(bundle, id, "App");

  const OpenResult first = openAndWait(bundle);
  ASSERT_TRUE(first.app);
  EXPECT_EQ(pidsOf(id), std::vector<int>{first.app->processIdentifier()});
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
      testing_support::waitUntil([&] { return !pidsOf(id).empty(); }, 5s));
  testing_support::killAndReap(pid);
}

// Two agents that find the main application missing at the same moment must
// start it once between them.
TEST(HostileBundleTest, TwoProcessesOpeningAtOnceStartOneInstance) {
  TempDir dir;
  Reaper reaper{dir.path()};
  const std::string bundle = dir.path() + "/Twice.app";
  const std::string id = uniqueId("twice");
  testing_support::makeBundle(bundle, id, TEST_HELPER_EXE);
  for (int round = 0; round < 8; ++round) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long at =
        (static_cast<long long>(now.tv_sec) + 1) * 1'000'000'000LL;
    const pid_t first = testing_support::spawn(
        {TEST_HELPER_EXE, "open-at", std::to_string(at), bundle});
    const pid_t second = testing_support::spawn(
        {TEST_HELPER_EXE, "open-at", std::to_string(at), bundle});
    EXPECT_EQ(testing_support::waitForExit(first, 20s), 0);
    EXPECT_EQ(testing_support::waitForExit(second, 20s), 0);
    EXPECT_EQ(pidsOf(id).size(), 1u) << "round " << round;
    for (int pid : pidsOf(id)) {
      kill(pid, SIGKILL);
    }
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return pidsOf(id).empty(); }, 5s));
  }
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
  EXPECT_EQ(countEntries("/proc/self/task"), threads);
  EXPECT_TRUE(zombieChildren().empty());
}

TEST(HostileBundleTest, AnUndumpableProcessOfTheUserIsSeenRunning) {
  TempDir dir;
  Reaper reaper{dir.path()};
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
