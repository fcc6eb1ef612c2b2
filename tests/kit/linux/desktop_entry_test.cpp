// Autostart entries: Exec quoting as the desktop entry specification reads it,
// the switched-off entry as the desktops read it, and the flag file written
// whole.
#include "kit/linux/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kit/flag_file.h"
#include "tests/support/test_bundles.h"

namespace {

using keepalive::desktop_entry::execArguments;
using keepalive::desktop_entry::quoteExecArgument;

struct PathCase {
  const char* name;
  std::string path;
  std::string quoted;  // the Exec value, as written in the file
};

void PrintTo(const PathCase& path, std::ostream* out) { *out << path.name; }

class ExecQuotingTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExecQuotingTest, QuotesAnyPathAndReadsItBack) {
  EXPECT_EQ(quoteExecArgument(GetParam().path), GetParam().quoted);
  const auto arguments = execArguments(GetParam().quoted);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, std::vector<std::string>{GetParam().path});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuotingTest,
    ::testing::Values(PathCase{"Plain", "/opt/A.app/x", R"("/opt/A.app/x")"},
                      PathCase{"Spaces", "/Applications/My App.app/x",
                               R"("/Applications/My App.app/x")"},
                      PathCase{"DoubleQuote", "/a\"b/x", R"("/a\\"b/x")"},
                      PathCase{"Percent", "/100%/x", R"("/100%%/x")"},
                      PathCase{"Backslash", "/a\\b/x", R"("/a\\\\b/x")"},
                      PathCase{"DollarAndBackquote", "/$HOME/`id`/x",
                               R"("/\\$HOME/\\`id\\`/x")"},
                      PathCase{"SingleQuoteAndSemicolon", "/it's;x",
                               R"("/it's;x")"},
                      PathCase{"LineBreak", "/a\nb/x", R"("/a\nb/x")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecArgumentsTest, RefusesWhatTheSessionWouldNotRunAsIs) {
  for (const char* value :
       {R"("/unterminated)", R"(/a %f)", R"(/a$b)", R"("/a" ;x)", "\\q"}) {
    EXPECT_FALSE(execArguments(value)) << value;
  }
  EXPECT_EQ(execArguments(R"("/a b" c)"),
            (std::vector<std::string>{"/a b", "c"}));
}

TEST(AutostartEntryTest, IsAnApplicationEntryThatRunsTheExecutable) {
  const std::string entry =
      keepalive::desktop_entry::autostartEntry("Agent", "/My App.app/x");
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  EXPECT_EQ(keepalive::desktop_entry::value(entry, "Type"), "Application");
  const auto exec = keepalive::desktop_entry::value(entry, "Exec");
  ASSERT_TRUE(exec);
  EXPECT_EQ(execArguments(*exec), std::vector<std::string>{"/My App.app/x"});
  EXPECT_FALSE(keepalive::desktop_entry::value(entry, "Hidden"));
}

// Autostart entries as the desktops read them: GLib's key file reader
// (gnome-session's; here through Debian's Python bindings) and systemd's
// xdg-autostart generator, run on the same bytes as the kit. The kit takes
// for the user's off whatever either of them starts nothing of, and for on
// what both would start.
struct EntryCase {
  const char* name;
  std::string text;
};

void PrintTo(const EntryCase& entry, std::ostream* out) { *out << entry.name; }

constexpr char kGenerator[] =
    "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

// GLib's verdict on the entry at `path`: "on", "off", or why it cannot say.
std::string glibVerdict(const std::string& path) {
  static constexpr char kScript[] = R"(
import sys
try:
    from gi.repository import GLib
except ImportError:
    print("no GLib"); sys.exit(0)
data = open(sys.argv[1], "rb").read().decode("utf-8")
keys = GLib.KeyFile()
try:
    keys.load_from_data(data, len(data.encode()), GLib.KeyFileFlags.NONE)
    if keys.get_start_group() != "Desktop Entry":
        raise GLib.Error("not a desktop entry")
except GLib.Error:
    print("off"); sys.exit(0)
def boolean(key, default):
    try:
        return keys.get_boolean("Desktop Entry", key)
    except GLib.Error:
        return default
off = boolean("Hidden", False) or not boolean("X-GNOME-Autostart-enabled", True)
print("off" if off else "on")
)";
  if (access("/usr/bin/python3", X_OK) != 0) {
    return "no Python";
  }
  std::string said =
      testing_support::runAndCapture({"/usr/bin/python3", "-c", kScript, path});
  while (!said.empty() && said.back() == '\n') {
    said.pop_back();
  }
  return said;
}

// systemd's verdict: "on" when its generator makes a unit of the entry.
std::string systemdVerdict(const testing_support::TempDir& dir,
                           const std::string& text) {
  if (access(kGenerator, X_OK) != 0) {
    return "no generator";
  }
  const std::string config = dir.path() + "/config";
  const std::string units = dir.path() + "/units";
  std::filesystem::remove_all(config);
  std::filesystem::remove_all(units);
  testing_support::makeFolders(config + "/autostart");
  testing_support::makeFolders(units);
  testing_support::writeFile(config + "/autostart/entry.desktop", text);
  testing_support::runAndCapture(
      {kGenerator, units, units, units},
      {"XDG_CONFIG_HOME=" + config, "XDG_CONFIG_DIRS=/nonexistent"});
  for (const auto& unit : std::filesystem::directory_iterator(units)) {
    if (unit.path().extension() == ".service") {
      return "on";
    }
  }
  return "off";
}

class EntryReadingTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryReadingTest, IsSwitchedOffWhereADesktopStartsNothing) {
  const std::string& text = GetParam().text;
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/entry.desktop";
  testing_support::writeFile(path, text);
  const std::string glib = glibVerdict(path);
  const std::string systemd = systemdVerdict(dir, text);
  const bool kitOff = !keepalive::desktop_entry::hasMainGroup(text) ||
                      keepalive::desktop_entry::isSwitchedOff(text);
  if (glib != "on" && glib != "off") {
    GTEST_SKIP() << "GLib's reader cannot run here (" << glib
                 << "): install python3-gi";
  }
  if (systemd != "on" && systemd != "off") {
    GTEST_SKIP() << "systemd's generator is not installed (" << kGenerator
                 << "): install systemd";
  }
  EXPECT_EQ(kitOff ? "off" : "on",
            glib == "off" || systemd == "off" ? "off" : "on")
      << "GLib: " << glib << ", systemd: " << systemd;
  // Whatever reads the entry, it runs the same program.
  if (!kitOff) {
    EXPECT_EQ(keepalive::desktop_entry::value(text, "Exec"), "/bin/true");
  }
}

const std::string kEntry =
    "[Desktop Entry]\nType=Application\nName=Agent\nExec=/bin/true\n"
    "X-GNOME-Autostart-enabled=true\n";

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryReadingTest,
    ::testing::Values(
        EntryCase{"AsTheKitWritesIt", kEntry},
        EntryCase{"HiddenWithATrailingBlank", kEntry + "Hidden=true \n"},
        EntryCase{"HiddenWithTabsAroundTheEquals",
                  kEntry + "Hidden\t=\ttrue\n"},
        EntryCase{"HiddenIndented", kEntry + "   Hidden=true\n"},
        EntryCase{"HiddenAsOne", kEntry + "Hidden=1\n"},
        EntryCase{"HiddenAsYes", kEntry + "Hidden=yes\n"},
        EntryCase{"HiddenFalse", kEntry + "Hidden=false\n"},
        EntryCase{"HiddenThenShownAgain",
                  kEntry + "Hidden=true\nHidden=false\n"},
        EntryCase{"GnomeDisabledAfterTheKitsEnabled",
                  kEntry + "X-GNOME-Autostart-enabled=false\n"},
        EntryCase{"CrLfLineEnds",
                  "[Desktop Entry]\r\nType=Application\r\nName=Agent\r\n"
                  "Exec=/bin/true\r\n"},
        EntryCase{"CrLfLineEndsHidden",
                  "[Desktop Entry]\r\nType=Application\r\nName=Agent\r\n"
                  "Exec=/bin/true\r\nHidden=true\r\n"},
        EntryCase{"HiddenInAComment", kEntry + "# Hidden=true\n"},
        EntryCase{"HiddenLocalised", kEntry + "Hidden[de]=true\n"},
        EntryCase{"HiddenInAnotherGroup",
                  kEntry + "[Desktop Action Other]\nName=Other\nHidden=true\n"},
        EntryCase{"CommentsBeforeTheGroup", "# written by hand\n\n" + kEntry}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlagFileTest, IsWrittenWholeAndRefusesFoldersAndLinks) {
  testing_support::TempDir dir;
  const std::string flag = dir.path() + "/a/b/.flag";
  EXPECT_EQ(keepalive::writeFlagFile(flag, "TRUE"), "");
  EXPECT_EQ(testing_support::readFile(flag), "TRUE\n");
  EXPECT_EQ(keepalive::writeFlagFile(flag, "FALSE"), "");
  EXPECT_EQ(testing_support::readFile(flag), "FALSE\n");
  // Nothing but the flag is left in its folder.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path() + "/a/b"),
                    std::filesystem::directory_iterator()),
      1);

  const std::string folder = dir.path() + "/folder";
  testing_support::makeFolders(folder);
  EXPECT_NE(keepalive::writeFlagFile(folder, "TRUE").find("is a folder"),
            std::string::npos);
  const std::string link = dir.path() + "/link";
  const std::string target = dir.path() + "/target";
  testing_support::writeFile(target, "x");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_NE(keepalive::writeFlagFile(link, "TRUE").find("symbolic link"),
            std::string::npos);
  EXPECT_EQ(testing_support::readFile(target), "x");
}

}  // namespace
