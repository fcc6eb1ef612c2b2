#include "kit/linux/desktop_entry.h"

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

bool hasMainGroup(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "[Desktop Entry]") {
      return true;
    }
  }
  return false;
}

std::optional<std::string> value(std::string_view text, std::string_view key) {
  bool inGroup = false;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with('[')) {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup || !line.starts_with(key)) {
      continue;
    }
    std::string_view rest = std::string_view(line).substr(key.size());
    while (rest.starts_with(' ')) {
      rest.remove_prefix(1);
    }
    if (!rest.starts_with('=')) {
      continue;  // a longer key, or a localised one
    }
    rest.remove_prefix(1);
    while (rest.starts_with(' ')) {
      rest.remove_prefix(1);
    }
    return std::string(rest);
  }
  return std::nullopt;
}

}  // namespace keepalive::desktop_entry
