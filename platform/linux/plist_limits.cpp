#include "platform/linux/plist_limits.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::linux_backend {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position just past `terminator` at or after `from`, or npos.
std::size_t skipPast(std::string_view bytes, std::size_t from,
                     std::string_view terminator) {
  const std::size_t found = bytes.find(terminator, from);
  return found == std::string_view::npos ? found : found + terminator.size();
}

bool isContainer(std::string_view name) {
  return name == "array" || name == "dict";
}

// Elements whose content is text: the parser reads up to their closing tag,
// so tags written inside them are text too.
bool isScalar(std::string_view name) {
  return name == "key" || name == "string" || name == "data" ||
         name == "date" || name == "integer" || name == "real";
}

std::uint64_t bigEndian(std::string_view bytes, std::size_t at,
                        std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

}  // namespace

bool xmlPlistDepthWithin(std::string_view bytes, int maxDepth) {
  int depth = 0;
  std::size_t at = 0;
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = bytes.substr(at);
    if (rest.starts_with("<!--")) {
      at = skipPast(bytes, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      at = skipPast(bytes, at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      at = skipPast(bytes, at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      at = skipPast(bytes, at + 2, ">");
    } else {
      const bool closing = rest.size() > 1 && rest[1] == '/';
      std::size_t nameEnd = closing ? 2 : 1;
      while (nameEnd < rest.size() && !isSpace(rest[nameEnd]) &&
             rest[nameEnd] != '/' && rest[nameEnd] != '>') {
        ++nameEnd;
      }
      const std::string_view name =
          rest.substr(closing ? 2 : 1, nameEnd - (closing ? 2 : 1));
      const std::size_t tagEnd = rest.find('>', nameEnd);
      if (tagEnd == std::string_view::npos) {
        return false;
      }
      const bool empty = rest[tagEnd - 1] == '/';
      at += tagEnd + 1;
      if (isContainer(name) && !empty) {
        if (closing) {
          depth = depth > 0 ? depth - 1 : 0;
        } else if (++depth > maxDepth) {
          return false;
        }
      } else if (isScalar(name) && !closing && !empty) {
        at = skipPast(bytes, at, "</" + std::string(name));
      }
    }
    if (at == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool binaryPlistDepthWithin(std::string_view bytes, int maxDepth) {
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTrailer = 32;
  if (bytes.size() < kHeader + kTrailer || !bytes.starts_with("bplist00")) {
    return false;
  }
  const std::size_t trailer = bytes.size() - kTrailer;
  const std::size_t offsetSize = static_cast<std::uint8_t>(bytes[trailer + 6]);
  const std::size_t refSize = static_cast<std::uint8_t>(bytes[trailer + 7]);
  const std::uint64_t objectCount = bigEndian(bytes, trailer + 8, 8);
  const std::uint64_t root = bigEndian(bytes, trailer + 16, 8);
  const std::uint64_t tableOffset = bigEndian(bytes, trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 ||
      tableOffset < kHeader || tableOffset > trailer || objectCount == 0 ||
      objectCount > (trailer - tableOffset) / offsetSize ||
      root >= objectCount) {
    return false;
  }
  const std::size_t objectsEnd = static_cast<std::size_t>(tableOffset);

  // Where the references of object `index` lie and how many there are; none
  // for an object that holds no others. False for a malformed object.
  struct Children {
    std::size_t at = 0;
    std::uint64_t count = 0;
  };
  auto childrenOf = [&](std::uint64_t index, Children& children) {
    const std::uint64_t offset = bigEndian(
        bytes, objectsEnd + static_cast<std::size_t>(index) * offsetSize,
        offsetSize);
    if (offset < kHeader || offset >= objectsEnd) {
      return false;
    }
    std::size_t at = static_cast<std::size_t>(offset);
    const std::uint8_t marker = static_cast<std::uint8_t>(bytes[at]);
    const std::uint8_t type = marker >> 4;
    children = Children{};
    if (type != 0xA && type != 0xC && type != 0xD) {
      return true;
    }
    std::uint64_t count = marker & 0x0F;
    ++at;
    if (count == 0x0F) {
      // The count follows as an integer object: marker 0x1n, 2^n bytes.
      if (at >= objectsEnd) {
        return false;
      }
      const std::uint8_t intMarker = static_cast<std::uint8_t>(bytes[at]);
      const std::size_t intSize = std::size_t{1} << (intMarker & 0x0F);
      if ((intMarker >> 4) != 0x1 || intSize > 8 ||
          intSize > objectsEnd - at - 1) {
        return false;
      }
      count = bigEndian(bytes, at + 1, intSize);
      at += 1 + intSize;
    }
    const std::uint64_t references = type == 0xD ? count * 2 : count;
    if (count > objectsEnd || references > (objectsEnd - at) / refSize) {
      return false;
    }
    children = Children{at, references};
    return true;
  };

  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> mark(static_cast<std::size_t>(objectCount),
                                 kUnseen);
  // How many containers deep the deepest chain below a finished object goes.
  std::vector<std::uint8_t> height(static_cast<std::size_t>(objectCount), 0);
  struct Frame {
    std::uint64_t index;
    Children children;
    std::uint64_t next;
    int height;
  };
  std::vector<Frame> path;
  // Puts a container on the path; an object that holds none is done at once.
  auto visit = [&](std::uint64_t index) {
    Children children;
    if (!childrenOf(index, children)) {
      return false;
    }
    if (children.count == 0) {
      mark[index] = kDone;
      return true;
    }
    if (static_cast<int>(path.size()) >= maxDepth) {
      return false;
    }
    mark[index] = kOnPath;
    path.push_back(Frame{index, children, 0, 0});
    return true;
  };
  if (!visit(root)) {
    return false;
  }
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.children.count) {
      const int done = frame.height + 1;
      mark[frame.index] = kDone;
      height[frame.index] = static_cast<std::uint8_t>(done);
      path.pop_back();
      if (!path.empty()) {
        path.back().height = std::max(path.back().height, done);
      }
      continue;
    }
    const std::uint64_t child = bigEndian(
        bytes,
        frame.children.at + static_cast<std::size_t>(frame.next) * refSize,
        refSize);
    ++frame.next;
    if (child >= objectCount || mark[child] == kOnPath) {
      return false;  // out of range, or a cycle
    }
    if (mark[child] == kDone) {
      if (static_cast<int>(path.size()) + height[child] > maxDepth) {
        return false;
      }
      frame.height = std::max(frame.height, static_cast<int>(height[child]));
    } else if (!visit(child)) {
      return false;
    }
  }
  return true;
}

}  // namespace platform::linux_backend
