// A small program the integration tests start as a separate process:
//   test_helper sleep              waits until killed
//   test_helper bundle-url         prints the bundle location it sees
//   test_helper post NAME [OBJECT] posts a distributed notification
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/distnote.h"
#include "platform/macos_services.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "sleep";
  if (mode == "bundle-url") {
    std::printf("%s\n",
                platform::Bundle::mainBundle().bundleURL().path().c_str());
    return 0;
  }
  if (mode == "post" && argc >= 3) {
    std::string problem;
    const bool posted = platform::linux_backend::postDistributedNotification(
        argv[2],
        argc > 3 ? std::optional<std::string_view>(argv[3]) : std::nullopt,
        &problem);
    return posted ? 0 : 1;
  }
  for (;;) {
    pause();
  }
}
