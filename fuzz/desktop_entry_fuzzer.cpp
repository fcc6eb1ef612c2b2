// The autostart entry's Exec line and keys, which a user or another program
// may have edited. Besides "does not crash": any bytes quoted as one Exec
// argument read back as exactly that one argument, every argument read
// from any line, quoted again, reads back the same, and CR LF line ends read
// as LF ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/linux/desktop_entry.h"

namespace entry = keepalive::desktop_entry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const auto quoted = entry::execArguments(entry::quoteExecArgument(bytes));
  if (!quoted || *quoted != std::vector<std::string>{bytes}) {
    std::abort();
  }

  if (const auto arguments = entry::execArguments(bytes)) {
    for (const std::string& argument : *arguments) {
      const auto again =
          entry::execArguments(entry::quoteExecArgument(argument));
      if (!again || *again != std::vector<std::string>{argument}) {
        std::abort();
      }
    }
  }
  // CR LF line ends read as LF ones: the same group, the same values, the
  // same verdict.
  if (bytes.find('\r') == std::string::npos) {
    std::string crlf;
    for (const char c : bytes) {
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    if (entry::hasMainGroup(bytes) != entry::hasMainGroup(crlf) ||
        entry::value(bytes, "Exec") != entry::value(crlf, "Exec") ||
        entry::isSwitchedOff(bytes) != entry::isSwitchedOff(crlf)) {
      std::abort();
    }
  }
  entry::value(bytes, "Hidden");
  return 0;
}
