// Info.plist files for tests and benchmarks: ordinary ones, and the hostile
// kinds a process of the user may run from (deep, shared, entity-heavy, or
// written to be read one way by a scan and another by the parser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/property_lists.h"

namespace plist_fixtures {

inline std::string xmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
         "<dict>" +
         body + "</dict></plist>\n";
}

inline std::string xmlInfo(const std::string& identifier,
                           const std::string& executable,
                           const std::string& extra) {
  return xmlPlist("<key>CFBundleIdentifier</key><string>" + identifier +
                  "</string><key>CFBundleExecutable</key><string>" +
                  executable + "</string>" + extra);
}

inline std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

// Ordinary dictionary entries, about `size` bytes of them.
inline std::string manyEntries(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    out += "<key>Key" + std::to_string(i) +
           "</key><string>an ordinary value</string>\n";
  }
  return out;
}

// Arrays nested `depth` levels deep.
inline std::string arrays(std::size_t depth) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += "<array>";
    close += "</array>";
  }
  return open + close;
}

// A dictionary entry whose value nests `depth` arrays (the root dictionary
// is one level more).
inline std::string nestedArrays(std::size_t depth) {
  return "<key>Deep</key>" + arrays(depth);
}

inline void bigEndian(std::string& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// A binary property list: `depth` arrays, each holding the next, the last
// empty; with `cycle` the innermost holds the outermost instead.
inline std::string binaryNested(std::uint64_t depth, bool cycle = false) {
  std::string bytes = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = 0; i < depth; ++i) {
    offsets.push_back(bytes.size());
    const bool last = i + 1 == depth;
    if (last && !cycle) {
      bytes += '\xA0';
    } else {
      bytes += '\xA1';
      bigEndian(bytes, last ? 0 : i + 1, 4);
    }
  }
  const std::uint64_t table = bytes.size();
  for (std::uint64_t offset : offsets) {
    bigEndian(bytes, offset, 4);
  }
  bytes += std::string(6, '\0');
  bytes += '\x04';  // offset size
  bytes += '\x04';  // reference size
  bigEndian(bytes, depth, 8);
  bigEndian(bytes, 0, 8);
  bigEndian(bytes, table, 8);
  return bytes;
}

// A binary property list of `objects`, each given encoded, whose
// references are `refSize` bytes wide; the first object is the root.
inline std::string binaryPlist(const std::vector<std::string>& objects,
                               int refSize) {
  std::string bytes = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(bytes.size());
    bytes += object;
  }
  const std::uint64_t table = bytes.size();
  for (std::uint64_t offset : offsets) {
    bigEndian(bytes, offset, 4);
  }
  bytes += std::string(6, '\0');
  bytes += '\x04';
  bytes += static_cast<char>(refSize);
  bigEndian(bytes, objects.size(), 8);
  bigEndian(bytes, 0, 8);
  bigEndian(bytes, table, 8);
  return bytes;
}

// An object of `type` (high nibble of its marker) with `count`, followed by
// `content`: the count goes in the marker, or after it as an integer.
inline std::string binaryObject(int type, std::uint64_t count,
                                const std::string& content) {
  std::string bytes;
  if (count < 15) {
    bytes += static_cast<char>((type << 4) | static_cast<int>(count));
  } else {
    bytes += static_cast<char>((type << 4) | 0x0F);
    bytes += '\x12';  // a 4-byte integer
    bigEndian(bytes, count, 4);
  }
  return bytes + content;
}

inline std::string binaryString(const std::string& text) {
  return binaryObject(0x5, text.size(), text);
}

inline std::string binaryReferences(int type,
                                    const std::vector<std::uint64_t>& refs,
                                    int refSize, std::uint64_t count) {
  std::string content;
  for (std::uint64_t ref : refs) {
    bigEndian(content, ref, refSize);
  }
  return binaryObject(type, count, content);
}

// A binary Info.plist naming com.x and X whose third entry, "Extra", is
// object 6; `extra` are the objects from 6 on.
inline std::string binaryInfo(const std::vector<std::string>& extra,
                              int refSize) {
  std::vector<std::string> objects = {
      binaryReferences(0xD, {1, 2, 3, 4, 5, 6}, refSize, 3),
      binaryString("CFBundleIdentifier"),
      binaryString("CFBundleExecutable"),
      binaryString("Extra"),
      binaryString("com.x"),
      binaryString("X")};
  objects.insert(objects.end(), extra.begin(), extra.end());
  return binaryPlist(objects, refSize);
}

// `levels` arrays, each holding the next one twice: a few hundred bytes that
// the parser expands to 2^levels values.
inline std::string binarySharedLevels(std::uint64_t levels) {
  std::vector<std::string> extra;
  for (std::uint64_t level = 0; level < levels; ++level) {
    extra.push_back(binaryReferences(0xA, {7 + level, 7 + level}, 4, 2));
  }
  extra.push_back(binaryObject(0xA, 0, ""));
  return binaryInfo(extra, 4);
}

// One array referring `times` times to one string.
inline std::string binarySharedLeaf(std::uint64_t times) {
  return binaryInfo(
      {binaryReferences(0xA, std::vector<std::uint64_t>(times, 7), 1, times),
       binaryString("x")},
      1);
}

// Arrays nested `depth` deep behind a construct that hides them from a scan
// that reads `hider` differently from the parser, which sees them.
inline std::string hiddenDepth(const std::string& hider) {
  return xmlInfo("com.x", "X",
                 hider + "<key>B</key>" +
                     arrays(platform::linux_backend::kMaxPlistDepth + 8) +
                     "<?x?>");
}

}  // namespace plist_fixtures
