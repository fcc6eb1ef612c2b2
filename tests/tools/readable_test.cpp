// What readable output makes of text from outside: nothing a terminal acts
// on, no line of its own, and every well-formed character as it is.
#include "tools/readable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(ReadableTest, EscapesWhatATerminalWouldActOnAndNothingElse) {
  const Case cases[] = {
      {"plain text", "com.example.editor", "com.example.editor"},
      {"letters of other scripts", "\xC3\xA9\xE6\x97\xA5 \xF0\x9F\x98\x80",
       "\xC3\xA9\xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"a title sequence", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"a line break and a false line", "id\n  ok    forged",
       "id\\x0A  ok    forged"},
      {"a carriage return over the line", "TRUE\rflag: on",
       "TRUE\\x0Dflag: on"},
      {"a tab and DEL", "a\tb\x7F", "a\\x09b\\x7F"},
      {"a C1 control sequence introducer",
       "\xC2\x9B"
       "2J",
       "\\x9B2J"},
      {"the first character past C1", "\xC2\xA0", "\xC2\xA0"},
      {"a byte that begins nothing", "a\xFFz", "a\\xFFz"},
      {"a sequence cut short", "\xE2\x82", "\\xE2\\x82"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a backslash, so that an escape is never ambiguous", "a\\x1B",
       "a\\\\x1B"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keepalive::readable(c.text), c.shown);
  }
}

}  // namespace
