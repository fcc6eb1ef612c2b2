// The value operations behind the seam that the Linux backend and the double
// share: UTF-8 decoding, trimming and file URL paths.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/macos_services.h"
#include "platform/posix/posix_values.h"

namespace {

using namespace std::string_literals;

std::optional<std::string> decode(const std::string& bytes) {
  return platform::stringWithUTF8Data(platform::posix::makeData(bytes));
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> text;
};

void PrintTo(const DecodeCase& decodeCase, std::ostream* out) {
  *out << decodeCase.name;
}

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, AcceptsOnlyWellFormedUtf8) {
  EXPECT_EQ(decode(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8DecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"Ascii", "TRUE\n", "TRUE\n"},
        DecodeCase{"Nul", "a\0b"s, "a\0b"s},
        DecodeCase{"TwoThreeFourBytes", "\u00E9\u20AC\U0001F600",
                   "\u00E9\u20AC\U0001F600"},
        DecodeCase{"Limits", "\u0080\u07FF\u0800\uD7FF\uE000\U0010FFFF",
                   "\u0080\u07FF\u0800\uD7FF\uE000\U0010FFFF"},
        DecodeCase{"LeadingBomDropped", "\xEF\xBB\xBFTRUE", "TRUE"},
        DecodeCase{"OnlyBom", "\xEF\xBB\xBF", ""},
        DecodeCase{"SecondBomKept", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        DecodeCase{"InnerBomKept", "A\xEF\xBB\xBF", "A\xEF\xBB\xBF"},
        DecodeCase{"OverlongTwoBytes", "\xC0\xAF", std::nullopt},
        DecodeCase{"OverlongC1", "\xC1\xBF", std::nullopt},
        DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", std::nullopt},
        DecodeCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", std::nullopt},
        DecodeCase{"HighSurrogate", "\xED\xA0\x80", std::nullopt},
        DecodeCase{"LowSurrogate", "\xED\xBF\xBF", std::nullopt},
        DecodeCase{"PastMaximum", "\xF4\x90\x80\x80", std::nullopt},
        DecodeCase{"LeadF5", "\xF5\x80\x80\x80", std::nullopt},
        DecodeCase{"LeadFF", "\xFF", std::nullopt},
        DecodeCase{"StrayContinuation", "A\x80", std::nullopt},
        DecodeCase{"TruncatedAtEnd", "TRUE\xE2\x80", std::nullopt},
        DecodeCase{"TruncatedInside", "\xE2\x80TRUE", std::nullopt},
        DecodeCase{"TruncatedFourBytes", "\xF0\x9F\x98", std::nullopt},
        DecodeCase{"Latin1", "caf\xE9", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

void PrintTo(const TrimCase& trimCase, std::ostream* out) {
  *out << trimCase.name;
}

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesTheWhitespaceAndNewlineSetAtBothEnds) {
  EXPECT_EQ(platform::stringByTrimmingWhitespaceAndNewlines(GetParam().text),
            GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(
        TrimCase{"Nothing", "a b", "a b"},
        TrimCase{"AllAsciiControls", "\t\n\v\f\r a \t\n\v\f\r", "a"},
        TrimCase{"OnlyWhitespace", " \u2028\u3000 ", ""},
        TrimCase{"EveryWideMember",
                 "\u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
                 "\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F"
                 "\u3000x\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F"
                 "\u205F\u3000",
                 "x"},
        TrimCase{"InnerKept", " a \u2028 b ", "a \u2028 b"},
        TrimCase{"ZeroWidthSpaceKept", "\u200B a \u200B", "\u200B a \u200B"},
        TrimCase{"ByteOrderMarkKept", "\uFEFF a", "\uFEFF a"},
        TrimCase{"WordJoinerKept", "a\u2060 ", "a\u2060"},
        TrimCase{"NulKept", " \0 "s, "\0"s},
        TrimCase{"NextToMultibyte", "\u00E9 ", "\u00E9"}),
    [](const auto& info) { return info.param.name; });

TEST(FileURLTest, AppendsEachSlashSeparatedComponent) {
  const auto base = platform::FileURL::fileURLWithPath("/Users/me/");
  EXPECT_EQ(base.path(), "/Users/me");
  EXPECT_EQ(base.URLByAppendingPathComponent(
                    "Library/Application Support/Quorvantis/.quorvantis.agent")
                .path(),
            "/Users/me/Library/Application Support/Quorvantis/"
            ".quorvantis.agent");
  EXPECT_EQ(base.URLByAppendingPathComponent("/a//b/./c/").path(),
            "/Users/me/a/b/c");
  EXPECT_EQ(platform::FileURL::fileURLWithPath("/")
                .URLByAppendingPathComponent("x")
                .path(),
            "/x");
}

TEST(FileURLTest, RemovingComponentsStopsAtTheRoot) {
  auto url = platform::FileURL::fileURLWithPath("/Apps/Main.app/Contents");
  url.removeLastPathComponent();
  EXPECT_EQ(url.path(), "/Apps/Main.app");
  url.removeLastPathComponent();
  url.removeLastPathComponent();
  EXPECT_EQ(url.path(), "/");
  url.removeLastPathComponent();
  EXPECT_EQ(url.path(), "/");
  EXPECT_EQ(url.pathExtension(), "");
}

TEST(FileURLTest, ExtensionIsWhatFollowsTheLastDotOfTheLastComponent) {
  auto extension = [](const char* path) {
    return platform::FileURL::fileURLWithPath(path).pathExtension();
  };
  EXPECT_EQ(extension("/Apps/Main.app"), "app");
  EXPECT_EQ(extension("/Apps/Main.app/"), "app");
  EXPECT_EQ(extension("/Apps/My.Tool.app"), "app");
  EXPECT_EQ(extension("/Apps/Main.APP"), "APP");
  EXPECT_EQ(extension("/Apps/Main"), "");
  EXPECT_EQ(extension("/Apps/Main."), "");
  EXPECT_EQ(extension("/Dir.app/Main"), "");
}

TEST(FileURLTest, CopiesAndMovesAreIndependentValues) {
  auto original = platform::FileURL::fileURLWithPath("/a/b");
  auto copy = original;
  copy.removeLastPathComponent();
  EXPECT_EQ(original.path(), "/a/b");
  auto moved = std::move(copy);
  EXPECT_EQ(moved.path(), "/a");
  copy = moved;
  EXPECT_EQ(copy.path(), "/a");
}

}  // namespace
