// quorvantis-keepalive's doctor: the checks, run and printed.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/doctor/doctor.h"

namespace doctor {
namespace {

bool readable(const std::string& path, bool folder) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 &&
         (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

}  // namespace

std::optional<Options> parseOptions(const std::string& mainAppBundle,
                                    const std::vector<std::string>& arguments,
                                    std::string* problem) {
  Options options;
  options.mainAppBundle = mainAppBundle;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg != "--agent-entitlements" && arg != "--main-entitlements") {
      *problem = "unknown option " + arg;
      return std::nullopt;
    }
    if (i + 1 >= arguments.size()) {
      *problem = arg + " needs a file";
      return std::nullopt;
    }
    const std::string& file = arguments[++i];
    if (!readable(file, false)) {
      *problem = "cannot read " + file;
      return std::nullopt;
    }
    (arg == "--agent-entitlements" ? options.agentEntitlements
                                   : options.mainEntitlements) = file;
  }
  if (!readable(mainAppBundle, true)) {
    *problem = mainAppBundle + " is not a folder that can be read";
    return std::nullopt;
  }
  return options;
}

int run(const Options& options, bool json) {
  const std::vector<Check> checks = runChecks(options);
  if (json) {
    // Names and texts from disk need not be UTF-8; JSON must be, so what is
    // not is replaced (U+FFFD) rather than refused.
    std::printf("%s\n", renderJson(options, checks)
                            .dump(2, ' ', false,
                                  nlohmann::json::error_handler_t::replace)
                            .c_str());
  } else {
    std::fputs(renderText(options, checks).c_str(), stdout);
  }
  return anyFailed(checks) ? 1 : 0;
}

}  // namespace doctor
