#include "contract/agent_flag.h"

#include <cerrno>

namespace agent_flag {

std::string pathInContainer(std::string_view container) {
  std::string path(container);
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  return path.append(kRelativePath);
}
namespace {

// The Unicode upper-case of a text is "TRUE" exactly when the text is the
// four letters t, r, u, e in any case: no other character maps onto them.
bool isTrueIgnoringCase(std::string_view text) {
  constexpr std::string_view kTrue = "TRUE";
  if (text.size() != kTrue.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kTrue.size(); ++i) {
    const char upper = text[i] >= 'a' && text[i] <= 'z'
                           ? static_cast<char>(text[i] - 32)
                           : text[i];
    if (upper != kTrue[i]) {
      return false;
    }
  }
  return true;
}

State stateOfReadError(const platform::Error& error) {
  if (error.domain != "NSPOSIXErrorDomain") {
    return State::Unreadable;
  }
  switch (error.code) {
    case ENOENT:
    case ENOTDIR:
      return State::Missing;
    case EISDIR:
    case EINVAL:
      return State::NotRegularFile;
    case EFBIG:
      return State::TooLarge;
    default:
      return State::Unreadable;
  }
}

}  // namespace

Reading fromData(const platform::Data& data) {
  const std::optional<std::string> text = platform::stringWithUTF8Data(data);
  if (!text) {
    return {State::NotUTF8, {}};
  }
  std::string trimmed = platform::stringByTrimmingWhitespaceAndNewlines(*text);
  const State state =
      isTrueIgnoringCase(trimmed) ? State::On : State::OtherText;
  return {state, std::move(trimmed)};
}

Reading read(const std::optional<platform::FileURL>& flagFile) {
  if (!flagFile) {
    return {State::NoContainer, {}};
  }
  platform::Error error;
  const std::optional<platform::Data> data =
      platform::Data::dataWithContentsOfURL(*flagFile, 0, &error, kMaxLength);
  if (!data) {
    return {stateOfReadError(error), {}};
  }
  return fromData(*data);
}

std::string_view describe(State state) {
  switch (state) {
    case State::On:
      return "on";
    case State::OtherText:
      return "text other than TRUE";
    case State::NoContainer:
      return "no group container";
    case State::Missing:
      return "missing";
    case State::NotRegularFile:
      return "not a regular file";
    case State::TooLarge:
      return "too large";
    case State::Unreadable:
      return "unreadable";
    case State::NotUTF8:
      return "not UTF-8";
  }
  return "unknown";
}

}  // namespace agent_flag
