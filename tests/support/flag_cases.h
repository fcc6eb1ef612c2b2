// The flag files every reader of the flag is tested against: the agent's
// own check, the flag decision on its own (on every backend, with the answer
// the macOS backend must give too), and the doctor.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "contract/agent_flag.h"

namespace flag_cases {

struct FlagBytes {
  const char* name;
  std::string bytes;
  agent_flag::State state;
};

inline void PrintTo(const FlagBytes& flag, std::ostream* out) {
  *out << flag.name;
}

inline const std::vector<FlagBytes>& all() {
  using agent_flag::State;
  using namespace std::string_literals;
  static const std::vector<FlagBytes> cases = {
      {"Upper", "TRUE", State::On},
      {"Lower", "true", State::On},
      {"Mixed", "tRuE", State::On},
      {"SpacesAndTabs", " \t TRUE \t ", State::On},
      {"TrailingLF", "TRUE\n", State::On},
      {"CRLFAround", "\r\nTRUE\r\n", State::On},
      {"VerticalTabFormFeed", "\v\fTrue\v\f", State::On},
      {"LineSeparator", "\u2028true\u2028", State::On},
      {"ParagraphSeparator", "\u2029TRUE", State::On},
      {"NextLine", "\u0085TRUE\u0085", State::On},
      {"NoBreakSpace", "\u00A0TRUE\u00A0", State::On},
      {"IdeographicSpace", "\u3000TRUE\u3000", State::On},
      {"OghamAndHairSpaces", "\u1680\u200ATRUE\u202F\u205F", State::On},
      {"ByteOrderMark", "\xEF\xBB\xBFTRUE\n", State::On},
      {"ByteOrderMarkThenSpace", "\xEF\xBB\xBF TRUE", State::On},
      {"ExactlyAtTheSizeLimit", "TRUE" + std::string(65532, ' '), State::On},
      {"Empty", "", State::OtherText},
      {"OnlySpace", " \n", State::OtherText},
      {"Yes", "YES", State::OtherText},
      {"One", "1", State::OtherText},
      {"False", "FALSE", State::OtherText},
      {"FullStop", "TRUE.", State::OtherText},
      {"SpaceBetween", "TR UE", State::OtherText},
      {"Twice", "TRUE TRUE", State::OtherText},
      {"ZeroWidthSpaceBefore", "\u200BTRUE", State::OtherText},
      {"ZeroWidthSpaceAfter", "TRUE\u200B", State::OtherText},
      // Only the first mark is a signature: the second is text, U+FEFF,
      // which trimming keeps. macOS must give the same.
      {"SecondByteOrderMark", "\xEF\xBB\xBF\xEF\xBB\xBFTRUE", State::OtherText},
      {"ByteOrderMarkAfterSpace", " \xEF\xBB\xBFTRUE", State::OtherText},
      {"ByteOrderMarkAtTheEnd", "TRUE\xEF\xBB\xBF", State::OtherText},
      {"TrailingNul", "TRUE\0"s, State::OtherText},
      {"FullwidthLetters", "\uFF34\uFF32\uFF35\uFF25", State::OtherText},
      {"Latin1True", "TRUE\xA0", State::NotUTF8},
      {"OverlongSpace", "\xC0\xA0TRUE", State::NotUTF8},
      {"Surrogate", "\xED\xA0\x80TRUE", State::NotUTF8},
      {"TruncatedSequence", "TRUE\xE2\x80", State::NotUTF8},
      {"OneByteOverTheSizeLimit", "TRUE" + std::string(65533, ' '),
       State::TooLarge},
  };
  return cases;
}

}  // namespace flag_cases
