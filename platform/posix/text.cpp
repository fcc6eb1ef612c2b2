#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/posix/posix_values.h"

namespace platform {
namespace {

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isContinuation(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> stringWithUTF8Data(const Data& data) {
  return base::utf8Text(posix::bytesOf(data));
}

std::string stringByTrimmingWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length =
        base::wellFormedSequenceLength(text.substr(begin));
    if (length == 0 || !isWhitespaceOrNewline(
                           base::decodeSequence(text.substr(begin, length)))) {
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
    if (base::wellFormedSequenceLength(sequence) != sequence.size() ||
        !isWhitespaceOrNewline(base::decodeSequence(sequence))) {
      break;
    }
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace platform
