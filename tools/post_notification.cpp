// quorvantis-post NAME [OBJECT]: posts the distributed notification NAME,
// with OBJECT attached when given, to every observer of this user.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/distnote.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "usage: quorvantis-post NAME [OBJECT]\n"
                 "Posts the distributed notification NAME to every observer "
                 "of this user.\n");
    return 2;
  }
  const std::optional<std::string_view> object =
      argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt;
  std::string problem;
  int delivered = 0;
  const bool posted = platform::linux_backend::postDistributedNotification(
      argv[1], object, &problem, &delivered);
  if (!posted) {
    std::fprintf(stderr, "quorvantis-post: cannot post %s: %s\n", argv[1],
                 problem.c_str());
    if (delivered > 0) {
      std::fprintf(stderr, "quorvantis-post: %d other receiver%s got it\n",
                   delivered, delivered == 1 ? "" : "s");
    }
    return 1;
  }
  if (delivered == 0) {
    std::printf("posted %s, but no receiver was listening: nobody got it\n",
                argv[1]);
  } else {
    std::printf("posted %s to %d receiver%s\n", argv[1], delivered,
                delivered == 1 ? "" : "s");
  }
  return 0;
}
