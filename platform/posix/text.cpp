#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/posix_values.h"

namespace platform {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
// The ranges are those of the Unicode Standard's table of well-formed byte
// sequences, which excludes overlong forms, surrogates and values past
// U+10FFFF.
std::size_t wellFormedSequenceLength(std::string_view bytes) {
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
  };
  auto inRange = [&](std::size_t i, std::uint8_t low, std::uint8_t high) {
    return i < bytes.size() && byte(i) >= low && byte(i) <= high;
  };
  const std::uint8_t lead = byte(0);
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

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t decodeSequence(std::string_view sequence) {
  auto byte = [&](std::size_t i) {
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

bool isContinuation(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> stringWithUTF8Data(const Data& data) {
  std::string_view bytes = posix::bytesOf(data);
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = wellFormedSequenceLength(bytes.substr(i));
    if (length == 0) {
      return std::nullopt;
    }
    i += length;
  }
  return std::string(bytes);
}

std::string stringByTrimmingWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = wellFormedSequenceLength(text.substr(begin));
    if (length == 0 ||
        !isWhitespaceOrNewline(decodeSequence(text.substr(begin, length)))) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && isContinuation(text[start])) {
      --start;
    }
    std::string_view sequence = text.substr(start, end - start);
    if (wellFormedSequenceLength(sequence) != sequence.size() ||
        !isWhitespaceOrNewline(decodeSequence(sequence))) {
      break;
    }
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace platform
