#include "kit/readable.h"

#include <cstdint>
#include <cstdio>

namespace keepalive {
namespace {

// Length of the well-formed UTF-8 sequence at `at` (the Unicode Standard's
// table: no overlong form, no surrogate, nothing past U+10FFFF), or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<std::uint8_t>(text[at + i])
                                : std::uint8_t{0};
  };
  const auto continues = [&](std::size_t i, std::uint8_t low,
                             std::uint8_t high) {
    return byte(i) >= low && byte(i) <= high;
  };
  const std::uint8_t lead = byte(0);
  if (lead <= 0x7F) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continues(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return continues(1, lead == 0xE0 ? 0xA0 : 0x80,
                     lead == 0xED ? 0x9F : 0xBF) &&
                   continues(2, 0x80, 0xBF)
               ? 3
               : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return continues(1, lead == 0xF0 ? 0x90 : 0x80,
                     lead == 0xF4 ? 0x8F : 0xBF) &&
                   continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

void escape(std::string& out, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", value);
  out += escaped;
}

}  // namespace

std::string readable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = sequenceLength(text, at);
    if (length == 0) {
      escape(out, lead);
      at += 1;
    } else if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
      escape(out, lead);
      at += 1;
    } else if (length == 1 && lead == '\\') {
      out += "\\\\";
      at += 1;
    } else if (length == 2 && lead == 0xC2 &&
               static_cast<std::uint8_t>(text[at + 1]) <= 0x9F) {
      escape(out, static_cast<std::uint8_t>(text[at + 1]));  // C1: U+0080..9F
      at += 2;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace keepalive
