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
  if (!platform::linux_backend::postDistributedNotification(argv[1], object,
                                                            &problem)) {
    std::fprintf(stderr, "quorvantis-post: cannot post %s: %s\n", argv[1],
                 problem.c_str());
    return 1;
  }
  return 0;
}
