// Info.plist bytes, XML or binary, as any running bundle of the user may hold
// them: parsing never crashes or overflows the stack, and a bundle that is
// read has an identifier and an executable name without a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/bundles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto info = platform::linux_backend::parseBundleInfo(bytes);
  if (info && (info->identifier.find('\0') != std::string::npos ||
               info->executable.find('\0') != std::string::npos)) {
    std::abort();
  }
  return 0;
}
