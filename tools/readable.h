// Text from outside (a flag file, an identifier, a path) as a line of
// readable output may show it: a terminal must never take any of it for a
// command, nor a reader for a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace keepalive {

// `text` with every control character (U+0000 to U+001F, U+007F, and
// U+0080 to U+009F) and every byte that is not part of well-formed UTF-8
// written as \xNN (the byte's, or for a C1 character its code point's), and
// a backslash as \\; every other character as it is.
std::string readable(std::string_view text);

}  // namespace keepalive
