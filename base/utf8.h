// UTF-8 as the Unicode Standard defines it, for every reader of outside
// text: the Linux backend, the macOS backend, the kit and the doctor. No
// platform's decoder decides what is well-formed, or which byte-order mark
// goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The length of the well-formed UTF-8 sequence that starts `bytes`, or 0
// (also for no bytes). The ranges are those of the Unicode Standard's table
// of well-formed byte sequences, which excludes overlong forms, surrogates
// and values past U+10FFFF.
constexpr std::size_t wellFormedSequenceLength(std::string_view bytes) {
  const auto inRange = [&](std::size_t i, std::uint8_t low, std::uint8_t high) {
    return i < bytes.size() && static_cast<std::uint8_t>(bytes[i]) >= low &&
           static_cast<std::uint8_t>(bytes[i]) <= high;
  };
  if (bytes.empty()) {
    return 0;
  }
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead <= 0x7F) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return inRange(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) &&
                   inRange(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// The code point of the well-formed sequence `sequence` (one of the lengths
// wellFormedSequenceLength gives).
constexpr char32_t decodeSequence(std::string_view sequence) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(sequence[i]));
  };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
             (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
             ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// The longest start of `text` of at most `maxBytes` bytes that cuts no
// UTF-8 sequence in two, for text shown shortened.
constexpr std::string_view prefixOfAtMost(std::string_view text,
                                          std::size_t maxBytes) {
  std::size_t shown = text.size() < maxBytes ? text.size() : maxBytes;
  while (shown > 0 && shown < text.size() &&
         (static_cast<std::uint8_t>(text[shown]) & 0xC0) == 0x80) {
    --shown;
  }
  return text.substr(0, shown);
}

// Whether every byte of `bytes` belongs to a well-formed sequence.
constexpr bool isWellFormedUTF8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = wellFormedSequenceLength(bytes.substr(at));
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

// The text that a file's `bytes` hold: none unless they are well-formed
// UTF-8; exactly one leading byte-order mark (EF BB BF) dropped from the
// bytes, and a second one kept as the text's U+FEFF.
inline std::optional<std::string> utf8Text(std::string_view bytes) {
  if (!isWellFormedUTF8(bytes)) {
    return std::nullopt;
  }
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kByteOrderMark)) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  return std::string(bytes);
}

}  // namespace base
