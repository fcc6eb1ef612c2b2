// Property lists read with libplist, within limits fixed before any parse:
//   - the XML form measured without building it (xmlPlistWithinLimits):
//     depth, element count and text, so that no document can make the
//     parser allocate what it likes;
//   - the binary form measured from its trailer and offset table
//     (BinaryTrailer, BinaryPlistWalk): objects, references and the sizes
//     they would expand to, a shared leaf counted each time it is reached;
//   - the parse itself once within them (parsePlistWithinLimits), and the
//     readers built on it: a dictionary's entries, a string, the string
//     values at a file's top (readTopLevelStrings).
#include "platform/linux/property_lists.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/macos_services.h"
#include "platform/posix/posix_values.h"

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

// Elements whose content is text.
bool isScalar(std::string_view name) {
  return name == "key" || name == "string" || name == "data" ||
         name == "date" || name == "integer" || name == "real";
}

// Adds without overflowing: anything past the limits is refused anyway.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool withinLimits(const PlistMeasure& measure, const PlistLimits& limits) {
  return measure.depth <= kMaxPlistDepth && measure.objects <= limits.objects &&
         measure.bytes <= limits.expandedBytes &&
         measure.entityWork <= limits.entityWork;
}

// Skips the text of a scalar element `name` from `at`, just past its opening
// tag, the way the parser reads it: text up to the next "<", where a comment
// or a CDATA section is skipped and anything else must be the element's own
// closing tag. Gives the position past that tag, or npos.
std::size_t skipScalarText(std::string_view bytes, std::size_t at,
                           std::string_view name, PlistMeasure& measure) {
  std::uint64_t length = 0;
  std::uint64_t entities = 0;
  for (;;) {
    const std::size_t open = bytes.find('<', at);
    if (open == std::string_view::npos) {
      return open;
    }
    entities += static_cast<std::uint64_t>(
        std::count(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(open), '&'));
    length += open - at;
    const std::string_view rest = bytes.substr(open);
    if (rest.starts_with("<!--")) {
      at = skipPast(bytes, open + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = bytes.find("]]>", open + 9);
      if (end != std::string_view::npos) {
        length += end - (open + 9);
      }
      at = skipPast(bytes, open + 9, "]]>");
    } else if (rest.starts_with("</") && rest.substr(2).starts_with(name)) {
      std::size_t close = open + 2 + name.size();
      while (close < bytes.size() && isSpace(bytes[close])) {
        ++close;
      }
      if (close >= bytes.size() || bytes[close] != '>') {
        return std::string_view::npos;
      }
      measure.bytes = saturatingAdd(measure.bytes, length);
      // Each entity moves the rest of its text once.
      measure.entityWork = saturatingAdd(
          measure.entityWork, entities > 0 && length > UINT64_MAX / entities
                                  ? UINT64_MAX
                                  : entities * length);
      return close + 1;
    } else {
      return std::string_view::npos;
    }
    if (at == std::string_view::npos) {
      return at;
    }
  }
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

bool xmlPlistWithinLimits(std::string_view bytes, PlistMeasure* measure,
                          const PlistLimits& limits) {
  // No XML document holds a NUL, and the parser reads its text as C strings.
  if (bytes.find('\0') != std::string_view::npos) {
    return false;
  }
  PlistMeasure seen;
  int depth = 0;
  std::size_t at = 0;
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = bytes.substr(at);
    if (rest.starts_with("<?")) {
      // The parser looks for "?>" from the "?" of "<?" itself.
      at = skipPast(bytes, at + 1, "?>");
    } else if (rest.starts_with("<!--")) {
      at = skipPast(bytes, at + 4, "-->");
    } else if (rest.starts_with("<!DOCTYPE")) {
      // An internal subset could declare entities; no Info.plist has one.
      const std::size_t end = bytes.find('>', at);
      if (end == std::string_view::npos ||
          bytes.substr(at, end - at).find('[') != std::string_view::npos) {
        return false;
      }
      at = end + 1;
    } else if (rest.starts_with("<!")) {
      return false;
    } else {
      const bool closing = rest.size() > 1 && rest[1] == '/';
      const std::size_t nameStart = closing ? 2 : 1;
      std::size_t nameEnd = nameStart;
      while (nameEnd < rest.size() && !isSpace(rest[nameEnd]) &&
             rest[nameEnd] != '<' && rest[nameEnd] != '>') {
        ++nameEnd;
      }
      const std::size_t tagEnd = rest.find('>', nameStart);
      if (tagEnd == std::string_view::npos ||
          rest.substr(1, tagEnd - 1).find('<') != std::string_view::npos) {
        return false;
      }
      const bool empty = rest[tagEnd - 1] == '/';
      std::string_view name = rest.substr(nameStart, nameEnd - nameStart);
      if (empty && name.ends_with('/')) {
        name.remove_suffix(1);
      }
      at += tagEnd + 1;
      if (name == "plist") {
        continue;
      }
      if (closing && (empty || !isContainer(name))) {
        return false;  // scalars' closing tags are read with their text
      }
      if (isContainer(name)) {
        if (closing) {
          depth = depth > 0 ? depth - 1 : 0;
          continue;
        }
        if (!empty && ++depth > kMaxPlistDepth) {
          return false;
        }
        seen.depth = std::max(seen.depth, depth);
      } else if (isScalar(name)) {
        if (!empty) {
          at = skipScalarText(bytes, at, name, seen);
        }
      } else if (name != "true" && name != "false") {
        return false;  // not an element of a property list
      } else if (!empty) {
        return false;
      }
      ++seen.objects;
      if (!withinLimits(seen, limits)) {
        return false;
      }
    }
    if (at == std::string_view::npos) {
      return false;
    }
  }
  if (measure != nullptr) {
    *measure = seen;
  }
  return withinLimits(seen, limits);
}

namespace {

// What the 32-byte trailer of a binary property list says, once checked to
// fit the file: the sizes of offsets and references, the object count, the
// root and where the offset table begins (where the objects end).
struct BinaryTrailer {
  std::size_t offsetSize;
  std::size_t refSize;
  std::uint64_t objectCount;
  std::uint64_t root;
  std::size_t objectsEnd;
};

constexpr std::size_t kBinaryHeader = 8;

std::optional<BinaryTrailer> readTrailer(std::string_view bytes) {
  constexpr std::size_t kTrailer = 32;
  if (bytes.size() < kBinaryHeader + kTrailer ||
      !bytes.starts_with("bplist00")) {
    return std::nullopt;
  }
  const std::size_t trailer = bytes.size() - kTrailer;
  BinaryTrailer read{static_cast<std::uint8_t>(bytes[trailer + 6]),
                     static_cast<std::uint8_t>(bytes[trailer + 7]),
                     bigEndian(bytes, trailer + 8, 8),
                     bigEndian(bytes, trailer + 16, 8), 0};
  const std::uint64_t tableOffset = bigEndian(bytes, trailer + 24, 8);
  if (read.offsetSize < 1 || read.offsetSize > 8 || read.refSize < 1 ||
      read.refSize > 8 || tableOffset < kBinaryHeader ||
      tableOffset > trailer || read.objectCount == 0 ||
      read.objectCount > (trailer - tableOffset) / read.offsetSize ||
      read.root >= read.objectCount) {
    return std::nullopt;
  }
  read.objectsEnd = static_cast<std::size_t>(tableOffset);
  return read;
}

// The walk of a binary property list's object graph from its root, depth
// first on a path of its own (no recursion), that measures what the parser
// would build: every reference builds its object again, so shared objects
// count once for each, and a cycle is refused.
class BinaryPlistWalk {
 public:
  BinaryPlistWalk(std::string_view bytes, const BinaryTrailer& trailer,
                  const PlistLimits& limits)
      : bytes_(bytes),
        trailer_(trailer),
        limits_(limits),
        mark_(count(), kUnseen),
        height_(count(), 0),
        objects_(count(), 0),
        contentBytes_(count(), 0) {}

  // What the root expands to; none when the graph is malformed, too deep
  // or larger than the limits.
  std::optional<PlistMeasure> measure() {
    if (!visit(trailer_.root)) {
      return std::nullopt;
    }
    while (!path_.empty()) {
      Frame& frame = path_.back();
      const bool followed = frame.next == frame.object.references
                                ? finishTop()
                                : followNextReference();
      if (!followed) {
        return std::nullopt;
      }
    }
    PlistMeasure seen;
    seen.depth = height_[trailer_.root];
    seen.objects = objects_[trailer_.root];
    seen.bytes = contentBytes_[trailer_.root];
    return seen;
  }

 private:
  // One object as its marker describes it: where its references lie and
  // how many there are (none for a scalar), and the bytes of its content.
  struct Object {
    std::uint8_t type = 0;
    std::size_t at = 0;
    std::uint64_t references = 0;
    std::uint64_t bytes = 0;
  };
  struct Frame {
    std::uint64_t index;
    Object object;
    std::uint64_t next;
    int height;
    std::uint64_t objects;
    std::uint64_t bytes;
  };
  enum : std::uint8_t { kUnseen, kOnPath, kDone };

  std::size_t count() const {
    return static_cast<std::size_t>(trailer_.objectCount);
  }

  // The object `index` of the offset table, or false when its offset or its
  // count lies outside the objects.
  bool describe(std::uint64_t index, Object& object) const {
    const std::size_t objectsEnd = trailer_.objectsEnd;
    const std::uint64_t offset = bigEndian(
        bytes_,
        objectsEnd + static_cast<std::size_t>(index) * trailer_.offsetSize,
        trailer_.offsetSize);
    if (offset < kBinaryHeader || offset >= objectsEnd) {
      return false;
    }
    std::size_t at = static_cast<std::size_t>(offset);
    const auto marker = static_cast<std::uint8_t>(bytes_[at]);
    const std::uint8_t type = marker >> 4;
    object = Object{};
    object.type = type;
    const bool counted = (type >= 0x4 && type <= 0x7) || type == 0xA ||
                         type == 0xC || type == 0xD;
    if (!counted) {
      return true;
    }
    std::uint64_t count = marker & 0x0F;
    ++at;
    if (count == 0x0F) {
      // The count follows as an integer object: marker 0x1n, 2^n bytes.
      if (at >= objectsEnd) {
        return false;
      }
      const auto intMarker = static_cast<std::uint8_t>(bytes_[at]);
      const std::size_t intSize = std::size_t{1} << (intMarker & 0x0F);
      if ((intMarker >> 4) != 0x1 || intSize > 8 ||
          intSize > objectsEnd - at - 1) {
        return false;
      }
      count = bigEndian(bytes_, at + 1, intSize);
      at += 1 + intSize;
    }
    if (count > objectsEnd) {
      return false;  // more than the file could hold
    }
    if (type <= 0x7) {
      object.bytes = type == 0x6 ? count * 2 : count;  // UTF-16 units
      object.at = at;
      return true;
    }
    const std::uint64_t references = type == 0xD ? count * 2 : count;
    if (references > (objectsEnd - at) / trailer_.refSize) {
      return false;
    }
    object.at = at;
    object.references = references;
    return true;
  }

  // A string without a NUL: the parser's keys are C strings.
  bool isKeyText(const Object& key) const {
    if (key.type < 0x5 || key.type > 0x7 ||
        key.bytes > trailer_.objectsEnd - key.at) {
      return false;
    }
    const std::string_view text = bytes_.substr(key.at, key.bytes);
    if (key.type != 0x6) {
      return text.find('\0') == std::string_view::npos;
    }
    for (std::size_t unit = 0; unit + 1 < text.size(); unit += 2) {
      if (text[unit] == '\0' && text[unit + 1] == '\0') {
        return false;
      }
    }
    return true;
  }

  bool tooLarge(const Frame& frame) const {
    return frame.objects > limits_.objects ||
           frame.bytes > limits_.expandedBytes;
  }

  // Puts a container on the path; an object that holds none is done at
  // once.
  bool visit(std::uint64_t index) {
    Object object;
    if (!describe(index, object)) {
      return false;
    }
    if (object.references == 0) {
      mark_[index] = kDone;
      objects_[index] = 1;
      contentBytes_[index] = object.bytes;
      return true;
    }
    if (static_cast<int>(path_.size()) >= kMaxPlistDepth) {
      return false;
    }
    mark_[index] = kOnPath;
    path_.push_back(Frame{index, object, 0, 0, 1, 0});
    return true;
  }

  // The container on top of the path has no reference left: it is done,
  // and its totals go to its parent.
  bool finishTop() {
    const Frame done = path_.back();
    mark_[done.index] = kDone;
    height_[done.index] = static_cast<std::uint8_t>(done.height + 1);
    objects_[done.index] = done.objects;
    contentBytes_[done.index] = done.bytes;
    path_.pop_back();
    if (path_.empty()) {
      return true;
    }
    Frame& parent = path_.back();
    parent.height = std::max(parent.height, done.height + 1);
    parent.objects = saturatingAdd(parent.objects, done.objects);
    parent.bytes = saturatingAdd(parent.bytes, done.bytes);
    return !tooLarge(parent);
  }

  // Follows the next reference of the container on top of the path: an
  // object met for the first time is visited; one done already counts
  // again.
  bool followNextReference() {
    Frame& frame = path_.back();
    const std::uint64_t child =
        bigEndian(bytes_,
                  frame.object.at +
                      static_cast<std::size_t>(frame.next) * trailer_.refSize,
                  trailer_.refSize);
    ++frame.next;
    if (child >= trailer_.objectCount || mark_[child] == kOnPath) {
      return false;  // out of range, or a cycle
    }
    // A dictionary's keys come first; the parser takes only strings there.
    if (frame.object.type == 0xD && frame.next <= frame.object.references / 2) {
      Object key;
      if (!describe(child, key) || !isKeyText(key)) {
        return false;
      }
    }
    if (mark_[child] == kUnseen) {
      if (!visit(child)) {
        return false;
      }
      if (mark_[child] == kOnPath) {
        return true;  // its totals come when it is done
      }
    }
    // A shared object counts again for every reference, as the parser
    // builds it again for every reference.
    Frame& parent = path_.back();
    if (static_cast<int>(path_.size()) + height_[child] > kMaxPlistDepth) {
      return false;
    }
    parent.height = std::max(parent.height, static_cast<int>(height_[child]));
    parent.objects = saturatingAdd(parent.objects, objects_[child]);
    parent.bytes = saturatingAdd(parent.bytes, contentBytes_[child]);
    return !tooLarge(parent);
  }

  std::string_view bytes_;
  BinaryTrailer trailer_;
  const PlistLimits& limits_;
  // For each object: whether the walk has not met it, holds it on its path
  // or is done with it; and once done, how many containers deep the
  // deepest chain below it goes, and the values and bytes it expands to.
  std::vector<std::uint8_t> mark_;
  std::vector<std::uint8_t> height_;
  std::vector<std::uint64_t> objects_;
  std::vector<std::uint64_t> contentBytes_;
  std::vector<Frame> path_;
};

}  // namespace

bool binaryPlistWithinLimits(std::string_view bytes, PlistMeasure* measure,
                             const PlistLimits& limits) {
  const std::optional<BinaryTrailer> trailer = readTrailer(bytes);
  if (!trailer) {
    return false;
  }
  const std::optional<PlistMeasure> seen =
      BinaryPlistWalk(bytes, *trailer, limits).measure();
  if (!seen) {
    return false;
  }
  if (measure != nullptr) {
    *measure = *seen;
  }
  return withinLimits(*seen, limits);
}

PlistPtr parsePlistWithinLimits(std::string_view bytes,
                                const PlistLimits& limits) {
  if (bytes.empty() || bytes.size() > limits.length) {
    return nullptr;
  }
  plist_t raw = nullptr;
  if (bytes.starts_with("bplist")) {
    if (binaryPlistWithinLimits(bytes, nullptr, limits)) {
      plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    }
  } else if (xmlPlistWithinLimits(bytes, nullptr, limits)) {
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  }
  return PlistPtr(raw);
}

void forEachEntry(
    plist_t dictionary,
    const std::function<void(const char* key, plist_t value)>& visit) {
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(dictionary, &iterator);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iterator, &key, &value);
    if (key == nullptr) {
      break;
    }
    visit(key, value);
    std::free(key);
  }
  std::free(iterator);
}

std::optional<std::string_view> stringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
    return std::nullopt;
  }
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string_view(value, static_cast<std::size_t>(length));
}

std::optional<std::map<std::string, std::string>> readTopLevelStrings(
    const std::string& path) {
  const std::optional<Data> data = Data::dataWithContentsOfURL(
      FileURL::fileURLWithPath(path), 0, nullptr, kMaxInfoPlistLength);
  if (!data) {
    return std::nullopt;
  }
  const PlistPtr root = parsePlistWithinLimits(posix::bytesOf(*data));
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  std::map<std::string, std::string> strings;
  forEachEntry(root.get(), [&](const char* key, plist_t value) {
    if (const auto text = stringOf(value)) {
      strings[key] = std::string(*text);
    }
  });
  return strings;
}

}  // namespace platform::linux_backend
