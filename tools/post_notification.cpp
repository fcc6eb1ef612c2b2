// quorvantis-post NAME [OBJECT]: posts the distributed notification NAME,
// with OBJECT attached when given, to every observer of this user, delivered
// at once, through the keep-alive kit's own post.
#include <cstdio>
#include <optional>
#include <string>

#include "kit/keepalive.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "usage: quorvantis-post NAME [OBJECT]\n"
                 "Posts the distributed notification NAME to every observer "
                 "of this user.\n");
    return 2;
  }
  const std::optional<std::string> object =
      argc == 3 ? std::optional<std::string>(argv[2]) : std::nullopt;
  int delivered = 0;
  const std::string problem =
      keepalive::postBroadcast(argv[1], object, &delivered);
  if (!problem.empty()) {
    std::fprintf(stderr, "quorvantis-post: cannot post %s: %s\n", argv[1],
                 problem.c_str());
    if (delivered > 0) {
      std::fprintf(stderr, "quorvantis-post: %d other receiver%s got it\n",
                   delivered, delivered == 1 ? "" : "s");
    }
    return 1;
  }
  if (delivered < 0) {
    // The system tells nothing of who received it.
    std::printf("posted %s\n", argv[1]);
  } else if (delivered == 0) {
    std::printf("posted %s, but no receiver was listening: nobody got it\n",
                argv[1]);
  } else {
    std::printf("posted %s to %d receiver%s\n", argv[1], delivered,
                delivered == 1 ? "" : "s");
  }
  return 0;
}
