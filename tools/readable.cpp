#include "tools/readable.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace keepalive {
namespace {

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
    const std::size_t length = base::wellFormedSequenceLength(text.substr(at));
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
