// The agent flag file: where it lies, what it says, and why it reads as it
// does. The agent's keep-alive check, the kit and the doctor all take their
// verdict from here, so that none can disagree with the agent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contract/values.h"
#include "platform/macos_services.h"

namespace agent_flag {

// Where the flag file lies inside the application group's container.
inline constexpr std::string_view kRelativePath = contract::kFlagRelativePath;

// The flag file's path in the container folder `container`, for the kit and
// the doctor (the agent makes the same path through the seam's URLs).
std::string pathInContainer(std::string_view container);

// A flag file longer than this reads as off without being read: a real one
// holds a word, and the agent's memory must not follow whatever lies there.
inline constexpr std::size_t kMaxLength = contract::kFlagMaxLength;

enum class State {
  On,              // the text trims to TRUE, in any letter case
  OtherText,       // well-formed text that is not TRUE
  NoContainer,     // the group has no container
  Missing,         // no file at the path, or a folder on the way is missing
  NotRegularFile,  // a folder, a FIFO, a device, a socket
  TooLarge,        // longer than kMaxLength
  Unreadable,      // any other failure to read it
  NotUTF8,         // bytes that are not well-formed UTF-8
};

struct Reading {
  State state;
  // The text with white space and line breaks trimmed from both ends, when
  // the bytes were read and decoded; empty otherwise.
  std::string trimmedText;
};

// The decision on bytes already read: On exactly when they decode as UTF-8
// and, trimmed of the white-space-and-newline set and upper-cased, equal
// "TRUE".
Reading fromData(const platform::Data& data);

// Reads the flag file at `flagFile` (none: the group has no container),
// with no reading options and at most kMaxLength bytes, and decides.
Reading read(const std::optional<platform::FileURL>& flagFile);

// A short English phrase for `state`, such as "too large".
std::string_view describe(State state);

}  // namespace agent_flag
