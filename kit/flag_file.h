// The flag file as the kit writes it, and the mark of a disable under way
// beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keepalive {

// Why the flag file at `flagPath` cannot be replaced (a folder, a link or
// anything but a regular file lies there, or it cannot be inspected), or
// empty.
std::string whyFlagPathIsUnusable(const std::string& flagPath);

// The flag file's bytes now, or none when there is none (or it is too long
// to be one), to put back after an operation that could not finish.
std::optional<std::string> currentBytes(const std::string& flagPath);

// Writes `value` and a line break to the flag file at `flagPath`, as
// writeFileWhole does, but refuses a flag path that is a folder, a symbolic
// link or anything but a regular file.
std::string writeFlagFile(const std::string& flagPath, std::string_view value);

// Writes the flag FALSE as writeFlagFile does; where that cannot be done
// (no room for a new file: a full disk, a quota), switches it off all the
// same, needing no free space: a missing flag file reads as off already;
// one that is there is emptied in place, then FALSE written into it as far
// as room allows (an empty or cut file reads as off too); one that cannot
// be opened is removed. `how` (when given) gets how it was switched off
// when it was not written whole. Empty, or what went wrong; a path that is
// no regular file is refused as writeFlagFile refuses it.
std::string writeFlagOff(const std::string& flagPath,
                         std::string* how = nullptr);

// The mark of a disable under way, beside the flag file: made before the
// disable changes anything and removed once the login item is gone, so
// that a disable cut short (a crash, a force quit, a power cut) is never
// taken for the user's choice of keep-alive: the next resume finishes it.
std::string disablingMarkPath(const std::string& flagPath);
bool disableUnderWay(const std::string& flagPath);

}  // namespace keepalive
