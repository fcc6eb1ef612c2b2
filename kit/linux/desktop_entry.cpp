#include "kit/linux/desktop_entry.h"

#include <algorithm>
#include <sstream>

namespace keepalive::desktop_entry {
namespace {

// The escapes of a string value: applied before the Exec quoting is read.
std::string encodeString(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    switch (c) {
      case '\\':
        encoded += "\\\\";
        break;
      case '\n':
        encoded += "\\n";
        break;
      case '\r':
        encoded += "\\r";
        break;
      case '\t':
        encoded += "\\t";
        break;
      default:
        encoded += c;
    }
  }
  return encoded;
}

std::optional<std::string> decodeString(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      decoded += text[i];
      continue;
    }
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i]) {
      case '\\':
        decoded += '\\';
        break;
      case 'n':
        decoded += '\n';
        break;
      case 'r':
        decoded += '\r';
        break;
      case 't':
        decoded += '\t';
        break;
      case 's':
        decoded += ' ';
        break;
      default:
        return std::nullopt;
    }
  }
  return decoded;
}

// Characters that may stand outside quotes only when quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string quoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  quoted += '"';
  return encodeString(quoted);
}

std::optional<std::vector<std::string>> execArguments(std::string_view value) {
  const std::optional<std::string> decoded = decodeString(value);
  if (!decoded) {
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  const std::string& text = *decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        if (++i == text.size()) {
          return std::nullopt;
        }
        current += text[i];
      } else if (c == '%') {
        if (++i == text.size() || text[i] != '%') {
          return std::nullopt;  // field codes are not ours to expand
        }
        current += '%';
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ') {
      if (inArgument) {
        arguments.push_back(std::move(current));
        current.clear();
        inArgument = false;
      }
      continue;
    }
    inArgument = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%') {
      if (++i == text.size() || text[i] != '%') {
        return std::nullopt;
      }
      current += '%';
    } else if (kReserved.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      current += c;
    }
  }
  if (quoted) {
    return std::nullopt;
  }
  if (inArgument) {
    arguments.push_back(std::move(current));
  }
  return arguments;
}

std::optional<std::string> whySessionsCannotStart(std::string_view executable) {
  if (executable.find('%') != std::string_view::npos) {
    return "holds a percent sign (%), which desktop sessions do not start "
           "from an autostart entry";
  }
  if (executable.find('\\') != std::string_view::npos) {
    return "holds a backslash (\\), which desktop sessions do not start "
           "from an autostart entry";
  }
  return std::nullopt;
}

std::string autostartEntry(std::string_view name, std::string_view executable) {
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << encodeString(name) << "\n"
        << "Exec=" << quoteExecArgument(executable) << "\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "X-GNOME-Autostart-enabled=true\n";
  return entry.str();
}

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";
constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// Calls `line` with each line of `text`, a CR before its LF dropped and
// leading blanks skipped, as GLib's key file reader and systemd's parser
// both read them; stops when it answers false.
template <class Line>
void eachLine(std::string_view text, Line line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    if (current.ends_with('\r')) {
      current.remove_suffix(1);
    }
    const std::size_t begin = current.find_first_not_of(kBlanks);
    if (!line(begin == std::string_view::npos ? std::string_view()
                                              : current.substr(begin))) {
      return;
    }
  }
}

// The name of the group that `line` opens, or none.
std::optional<std::string_view> groupOf(std::string_view line) {
  if (!line.starts_with('[')) {
    return std::nullopt;
  }
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return line.substr(1, close - 1);
}

// A boolean as GLib reads one: "true" or "1", "false" or "0", exactly,
// trailing blanks aside; anything else is no boolean (the key's default).
std::optional<bool> glibBoolean(std::string_view value) {
  value = trimmed(value);
  if (value == "true" || value == "1") {
    return true;
  }
  if (value == "false" || value == "0") {
    return false;
  }
  return std::nullopt;
}

// A boolean as systemd reads one: 1, yes, y, true, t, on and their
// opposites, in any case.
std::optional<bool> systemdBoolean(std::string_view value) {
  std::string lower(trimmed(value));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  for (const char* yes : {"1", "yes", "y", "true", "t", "on"}) {
    if (lower == yes) {
      return true;
    }
  }
  for (const char* no : {"0", "no", "n", "false", "f", "off"}) {
    if (lower == no) {
      return false;
    }
  }
  return std::nullopt;
}

}  // namespace

bool hasMainGroup(std::string_view text) {
  // The format's rule: comments and blank lines may come before it, no
  // other group (GLib's desktop entries take the first group for it).
  bool found = false;
  eachLine(text, [&](std::string_view line) {
    if (line.empty() || line.starts_with('#')) {
      return true;
    }
    found = groupOf(line) == kMainGroup;
    return false;
  });
  return found;
}

std::optional<std::string> value(std::string_view text, std::string_view key) {
  // The last of two equal keys holds, as GLib and systemd both take it;
  // blanks around the key and after the "=" do not count.
  std::optional<std::string> found;
  bool inGroup = false;
  eachLine(text, [&](std::string_view line) {
    if (const auto group = groupOf(line)) {
      inGroup = *group == kMainGroup;
      return true;
    }
    const std::size_t equals = line.find('=');
    if (inGroup && !line.starts_with('#') && equals != std::string_view::npos &&
        trimmed(line.substr(0, equals)) == key) {
      std::string_view rest = line.substr(equals + 1);
      rest.remove_prefix(
          std::min(rest.size(), rest.find_first_not_of(kBlanks)));
      found = std::string(rest);
    }
    return true;
  });
  return found;
}

bool isSwitchedOff(std::string_view text) {
  const auto hidden = value(text, "Hidden");
  const auto enabled = value(text, "X-GNOME-Autostart-enabled");
  return (hidden &&
          (glibBoolean(*hidden) == true || systemdBoolean(*hidden) == true)) ||
         (enabled && glibBoolean(*enabled) == false);
}

}  // namespace keepalive::desktop_entry
