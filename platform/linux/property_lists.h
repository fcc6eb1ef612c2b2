// Reading property lists, for every part that reads one (the backend's
// bundles, the kit, the doctor): the guard in front of the parser, the
// parse, a dictionary's entries and the strings at the top of a file.
//
// libplist trusts its input:
// it recurses once per level of nesting, re-reads a binary object once for
// every reference to it, and unescapes entities by moving the rest of the
// string each time. So before it sees any bytes, they are checked in time
// linear in their size for what the parse would cost: length, nesting,
// objects and bytes after expansion, and entity work.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::linux_backend {

// Ordinary Info.plists are 1 to 10 KiB; those of applications with long
// document-type and exported-type lists reach a few tens of KiB. 256 KiB
// leaves several times the largest, and keeps the cost of judging a hostile
// one to well under a millisecond for the checks below and a few for the
// parse.
inline constexpr std::size_t kMaxInfoPlistLength = 256 * 1024;

// Real Info.plists nest arrays and dictionaries five or six deep.
inline constexpr int kMaxPlistDepth = 32;

// What one parse may build, counting a binary object once for every
// reference to it, as the parser does: values (containers and scalars), and
// the bytes of strings and data. A real 256 KiB Info.plist builds a few tens
// of thousands of values; binary ones share repeated keys and strings, which
// multiplies neither by much.
inline constexpr std::uint64_t kMaxPlistObjects = 64 * 1024;
inline constexpr std::uint64_t kMaxPlistExpandedBytes = 4 * kMaxInfoPlistLength;

// Entity work in XML: each entity reference moves the rest of its string, so
// the sum over strings of (entities in it) x (its length) is kept under this.
// An honest string holds a handful of entities.
inline constexpr std::uint64_t kMaxEntityWork = 4 * 1024 * 1024;

// The limits of one kind of property list.
struct PlistLimits {
  std::size_t length;           // bytes of the whole document
  std::uint64_t objects;        // values, counted per reference
  std::uint64_t expandedBytes;  // string and data bytes, per reference
  std::uint64_t entityWork;     // see kMaxEntityWork
};
inline constexpr PlistLimits kInfoPlistLimits{
    kMaxInfoPlistLength, kMaxPlistObjects, kMaxPlistExpandedBytes,
    kMaxEntityWork};

// A provisioning profile's property list carries its team's certificates as
// data (a kilobyte or two each; a large team's profile lists hundreds) and
// reaches a few hundred KiB. 4 MiB leaves ten times that.
inline constexpr std::size_t kMaxProvisioningProfileLength = 4 * 1024 * 1024;
inline constexpr PlistLimits kProvisioningProfileLimits{
    kMaxProvisioningProfileLength, 256 * 1024,
    4 * kMaxProvisioningProfileLength, 4 * kMaxEntityWork};

// The measures of one property list as the guard sees it.
struct PlistMeasure {
  int depth = 0;              // arrays and dictionaries inside one another
  std::uint64_t objects = 0;  // values, counted per reference
  std::uint64_t bytes = 0;    // string and data bytes, counted per reference
  std::uint64_t entityWork = 0;
};

// True when `bytes`, an XML property list, keeps every limit above (or
// `limits`). The scan
// follows the parser: a processing instruction ends at the first "?>" after
// "<?" (so "<?>" is whole), a comment at the first "-->", a scalar's text
// ends at its own closing tag, with comments and CDATA sections inside it
// skipped. Anything the parser would read in another way, or that no real
// Info.plist holds (a DOCTYPE with an internal subset, unknown elements, a
// "<" inside a tag), is refused. `measure`, when given, gets what was seen.
bool xmlPlistWithinLimits(std::string_view bytes,
                          PlistMeasure* measure = nullptr,
                          const PlistLimits& limits = kInfoPlistLimits);

// True when `bytes`, a binary property list ("bplist00"), has a well-formed
// trailer and offset table, no reference cycle, and keeps every limit above
// with shared objects counted once per reference. Runs in time linear in the
// number of objects and references, on an explicit stack.
bool binaryPlistWithinLimits(std::string_view bytes,
                             PlistMeasure* measure = nullptr,
                             const PlistLimits& limits = kInfoPlistLimits);

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Parses an XML or binary property list with libplist once it passes the
// guard for its format, within `limits`; none for anything else (other
// formats never reach the parser).
PlistPtr parsePlistWithinLimits(std::string_view bytes,
                                const PlistLimits& limits = kInfoPlistLimits);

// Calls `visit` with each key and value of the dictionary `dictionary`, in
// its order.
void forEachEntry(
    plist_t dictionary,
    const std::function<void(const char* key, plist_t value)>& visit);

// The text of the string node `node`, whole (a NUL in it included); none
// when it is no string.
std::optional<std::string_view> stringOf(plist_t node);

// The string values at the top of the property list in the file at `path`,
// read as the platform reads any file (never blocking, at most
// kMaxInfoPlistLength bytes) and parsed behind the guard; none when it
// cannot be read or has no dictionary at its root. The one reading of a
// whole Info.plist's strings, for the keep-alive kit.
std::optional<std::map<std::string, std::string>> readTopLevelStrings(
    const std::string& path);

}  // namespace platform::linux_backend
