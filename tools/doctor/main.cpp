// quorvantis-doctor [--json] [--agent-entitlements FILE]
//                   [--main-entitlements FILE] MAIN_APP_BUNDLE
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/doctor/doctor.h"

namespace {

constexpr char kUsage[] =
    "usage: quorvantis-doctor [--json] [--agent-entitlements FILE]\n"
    "                         [--main-entitlements FILE] MAIN_APP_BUNDLE\n"
    "Checks how MAIN_APP_BUNDLE embeds the agent and what the agent sees now\n"
    "for this user. Reads only: writes no flag, starts or ends nothing.\n"
    "Exit status: 0 when no check failed, 1 when one did, 2 for bad usage.\n";

int usage(const std::string& problem) {
  if (!problem.empty()) {
    std::fprintf(stderr, "quorvantis-doctor: %s\n", problem.c_str());
  }
  std::fputs(kUsage, stderr);
  return 2;
}

bool readable(const std::string& path, bool folder) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 &&
         (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

}  // namespace

int main(int argc, char** argv) {
  doctor::Options options;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg == "--agent-entitlements" || arg == "--main-entitlements") {
      if (i + 1 >= argc) {
        return usage(std::string(arg) + " needs a file");
      }
      const std::string file = argv[++i];
      if (!readable(file, false)) {
        return usage("cannot read " + file);
      }
      (arg == "--agent-entitlements" ? options.agentEntitlements
                                     : options.mainEntitlements) = file;
    } else if (arg.starts_with("-")) {
      return usage("unknown option " + std::string(arg));
    } else if (!options.mainAppBundle.empty()) {
      return usage("one main application bundle only");
    } else {
      options.mainAppBundle = std::string(arg);
    }
  }
  if (options.mainAppBundle.empty()) {
    return usage("no main application bundle given");
  }
  if (!readable(options.mainAppBundle, true)) {
    return usage(options.mainAppBundle + " is not a folder that can be read");
  }
  const std::vector<doctor::Check> checks = doctor::runChecks(options);
  if (json) {
    // Names and texts from disk need not be UTF-8; JSON must be, so what is
    // not is replaced (U+FFFD) rather than refused.
    std::printf("%s\n", doctor::renderJson(options, checks)
                            .dump(2, ' ', false,
                                  nlohmann::json::error_handler_t::replace)
                            .c_str());
  } else {
    std::fputs(doctor::renderText(options, checks).c_str(), stdout);
  }
  return doctor::anyFailed(checks) ? 1 : 0;
}
