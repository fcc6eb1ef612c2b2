// The agent flag decision on arbitrary bytes: never crashes, and says "on"
// exactly when the bytes are, after at most one leading byte-order mark,
// white space and line breaks around the four letters of TRUE in any case.
//
// The reference below never decodes: it strips the UTF-8 encodings of the
// white-space-and-newline set from both ends as byte strings. Well-formed
// UTF-8 that trims to TRUE has exactly that shape, and bytes of that shape
// are well-formed UTF-8, so the two must agree on every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contract/agent_flag.h"
#include "platform/posix/posix_values.h"

namespace {

constexpr std::string_view kWhitespace[] = {
    "\t",           "\n",           "\v",
    "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool stripOne(std::string_view& text, bool front) {
  for (std::string_view space : kWhitespace) {
    if (front ? text.starts_with(space) : text.ends_with(space)) {
      front ? text.remove_prefix(space.size())
            : text.remove_suffix(space.size());
      return true;
    }
  }
  return false;
}

bool referenceSaysOn(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  }
  while (stripOne(bytes, true)) {
  }
  while (stripOne(bytes, false)) {
  }
  if (bytes.size() != 4) {
    return false;
  }
  constexpr std::string_view kTrue = "TRUE";
  for (std::size_t i = 0; i < 4; ++i) {
    if ((bytes[i] & ~0x20) != kTrue[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const agent_flag::Reading reading =
      agent_flag::fromData(platform::posix::makeData(std::string(bytes)));
  const bool on = reading.state == agent_flag::State::On;
  if (on != referenceSaysOn(bytes)) {
    std::abort();
  }
  // Decoded text is trimmed: it neither starts nor ends with white space.
  std::string_view text = reading.trimmedText;
  if (stripOne(text, true) || stripOne(text, false)) {
    std::abort();
  }
  return 0;
}
