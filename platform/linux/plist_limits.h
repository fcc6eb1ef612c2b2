// Limits that an Info.plist must keep before it reaches the property-list
// parser, which recurses once per level of nesting and would overflow the
// stack on a file nested deeply enough.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::linux_backend {

// Real Info.plists are a few kilobytes; 1 MiB leaves room for the largest
// (long document-type lists) and keeps a hostile one cheap to refuse.
inline constexpr std::size_t kMaxInfoPlistLength = 1024 * 1024;

// Real Info.plists nest arrays and dictionaries five or six deep.
inline constexpr int kMaxPlistDepth = 32;

// True when `bytes`, an XML property list, opens no more than `maxDepth`
// arrays and dictionaries inside one another. Comments, CDATA sections,
// processing instructions, declarations and the text of scalar elements are
// skipped as the parser skips them; anything unterminated is refused.
bool xmlPlistDepthWithin(std::string_view bytes, int maxDepth);

// True when `bytes`, a binary property list ("bplist00"), has a well-formed
// trailer and offset table, no reference cycle among its containers, and no
// chain of arrays, sets and dictionaries longer than `maxDepth`. Runs in time
// linear in the number of objects and references, on an explicit stack.
bool binaryPlistDepthWithin(std::string_view bytes, int maxDepth);

}  // namespace platform::linux_backend
