// Entries of the freedesktop autostart specification: a desktop entry file in
// $XDG_CONFIG_HOME/autostart that the session starts at every login.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keepalive::desktop_entry {

// One Exec argument as the desktop entry specification requires it for any
// text: in double quotes, with `"`, backquote, `$` and backslash escaped by a
// backslash, `%` doubled; then encoded as a string value (a backslash
// doubled again, line breaks and tabs as \n, \r and \t).
std::string quoteExecArgument(std::string_view argument);

// The arguments of an Exec value as the session reads them: the string
// escapes undone, then split on unquoted spaces and unquoted. None when the
// value is malformed (an unterminated quote, a lone `%`, a reserved
// character outside quotes).
std::optional<std::vector<std::string>> execArguments(std::string_view value);

// Why no real session would start an autostart entry that runs
// `executable`, though desktop entries may quote it: a percent sign (GLib
// does not load such an entry, and systemd's xdg-autostart generator makes
// no unit of it) or a backslash (the generator reads "\s" as a space); or
// none.
std::optional<std::string> whySessionsCannotStart(std::string_view executable);

// The text of an autostart entry named `name` that runs `executable`.
std::string autostartEntry(std::string_view name, std::string_view executable);

// Entries are read as the desktops read them (GLib's key file reader, which
// gnome-session uses, and systemd's xdg-autostart generator): LF or CR LF
// line ends, blanks before a line, around a key and after its "=" ignored.

// Whether the first group of `text` (after comments and blank lines) is the
// [Desktop Entry] group every desktop entry begins with.
bool hasMainGroup(std::string_view text);

// The value of `key` in the [Desktop Entry] group of `text`, the last one
// where the key is given twice, with the string escapes left as they are;
// none when the key is absent.
std::optional<std::string> value(std::string_view text, std::string_view key);

// Whether a session would start nothing of the entry `text`: Hidden is true
// as GLib or systemd reads a boolean ("1" for both, "yes" for systemd), or
// X-GNOME-Autostart-enabled is false as GLib reads it (GNOME's key, which
// systemd ignores). The user's off, whichever desktop reads it.
bool isSwitchedOff(std::string_view text);

}  // namespace keepalive::desktop_entry
