#include "kit/linux/mount_info.h"

#include <fstream>
#include <iterator>
#include <string>

namespace keepalive::mount_info {
namespace {

// The fields of one line, split at single spaces.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t end = line.find(' ');
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    line.remove_prefix(end + 1);
  }
  return fields;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// A path as the kernel writes it there: space, tab, newline and backslash
// as a backslash and three octal digits.
std::string decoded(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      text +=
          static_cast<char>((field[i + 1] - '0') * 64 +
                            (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Whether the comma-separated `options` hold "ro".
bool saysReadOnly(std::string_view options) {
  while (!options.empty()) {
    const std::size_t end = options.find(',');
    if (options.substr(0, end) == "ro") {
      return true;
    }
    if (end == std::string_view::npos) {
      break;
    }
    options.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::vector<base::Mount> parse(std::string_view text) {
  std::vector<base::Mount> mounts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // ID, parent, major:minor, root, mount point, its options, optional
    // fields up to "-", then file system type, source, super options.
    const std::vector<std::string_view> fields = fieldsOf(line);
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") {
      ++separator;
    }
    if (separator + 3 >= fields.size()) {
      continue;
    }
    std::string point = decoded(fields[4]);
    if (!point.starts_with('/')) {
      continue;
    }
    while (point.size() > 1 && point.ends_with('/')) {
      point.pop_back();
    }
    mounts.push_back(
        {std::move(point),
         saysReadOnly(fields[5]) || saysReadOnly(fields[separator + 3])});
  }
  return mounts;
}

std::vector<base::Mount> current() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) {
    return {};
  }
  return parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace keepalive::mount_info
