// Autostart entries: Exec quoting as the desktop entry specification reads it,
// and the flag file written whole.
#include "kit/linux/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kit/flag_file.h"
#include "tests/integration/test_bundles.h"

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
