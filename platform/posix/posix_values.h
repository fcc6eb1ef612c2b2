// The value types of the seam as the Linux backend and the test double hold
// them: a file URL is an absolute path, data is a byte string.
#pragma once

#include <string>
#include <string_view>

#include "platform/macos_services.h"

namespace platform {

struct FileURL::Impl {
  // Absolute and normalised: no empty or "." components, no trailing slash
  // except for the root itself.
  std::string path;
};

struct Data::Impl {
  std::string bytes;
};

namespace posix {

Data makeData(std::string bytes);
const std::string& bytesOf(const Data& data);

// Joins `relative` to `base` one component at a time, dropping empty and "."
// components; ".." is kept as a component, as NSURL keeps it.
std::string appendPath(std::string_view base, std::string_view relative);

}  // namespace posix
}  // namespace platform
