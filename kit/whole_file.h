// Writing a file of the kit's whole: no reader ever sees half of it, and an
// operation that cannot finish puts it back as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keepalive {

// Creates `folder` and the folders above it that are missing. Gives an
// empty string, or what went wrong.
std::string makeFolders(const std::string& folder);

// Writes `text` to the file at `filePath` (mode 0644), creating its
// folders: whole, to a temporary file in the same folder that is then
// renamed over it, so that no reader ever sees half of it. Gives an empty
// string, or what went wrong.
std::string writeFileWhole(const std::string& filePath, std::string_view text);

// Puts the file at `filePath` back as it was before an operation that could
// not finish: the bytes `before` (written as writeFileWhole does), or no
// file.
void restoreFile(const std::string& filePath,
                 const std::optional<std::string>& before);

}  // namespace keepalive
