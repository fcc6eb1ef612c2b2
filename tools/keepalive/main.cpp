// quorvantis-keepalive [--json] --app MAIN.app
//                      enable|resume|pause|disable|status [--watch]|doctor:
// the keep-alive kit from the shell, for scripts, installers and tests, and
// the doctor that checks an application's set-up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/keepalive.h"
#include "kit/status_follower.h"
#include "tools/doctor/doctor.h"
#include "tools/readable.h"

namespace {

constexpr char kUsage[] =
    "usage: quorvantis-keepalive [--json] --app MAIN.app "
    "enable|resume|pause|disable|status [--watch]|doctor [OPTIONS]\n"
    "  enable   write the flag TRUE, then register the agent as a login item\n"
    "           (which starts it now): the user's switch\n"
    "  resume   at the application's start: when the login item is\n"
    "           registered, write the flag TRUE and make sure an agent runs;\n"
    "           otherwise change nothing\n"
    "  pause    write the flag FALSE, then end every agent (the login item "
    "stays)\n"
    "  disable  write the flag FALSE, unregister the login item, end every "
    "agent\n"
    "  status   the flag as the agent reads it, the login item, and what "
    "runs;\n"
    "           --watch: one line now and one at each change (the flag, the\n"
    "           login item, the agents), until SIGINT or SIGTERM\n"
    "  doctor   check how the application embeds the agent, its signatures\n"
    "           and entitlements, and what the agent sees now; reads only.\n"
    "           Options: --agent-entitlements FILE, --main-entitlements FILE\n"
    "           (entitlement files to check where nothing is signed)\n"
    "Exit status: 0 when it did what it says (doctor: no check failed), 1\n"
    "when not, 2 for bad usage.\n";

struct Arguments {
  bool json = false;
  bool watch = false;  // status --watch
  std::string app;
  std::string operation;
  std::vector<std::string> doctorOptions;  // what follows "doctor"
};

std::optional<Arguments> parse(int argc, char** argv, bool* help) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      *help = true;
      return std::nullopt;
    }
    if (argument == "--json") {
      arguments.json = true;
    } else if (argument == "--app" && i + 1 < argc) {
      arguments.app = argv[++i];
    } else if (argument.starts_with("--app=")) {
      arguments.app = std::string(argument.substr(6));
    } else if (arguments.operation == "status" && argument == "--watch") {
      arguments.watch = true;
    } else if (arguments.operation == "doctor") {
      arguments.doctorOptions.emplace_back(argument);
    } else if (arguments.operation.empty() &&
               (argument == "enable" || argument == "resume" ||
                argument == "pause" || argument == "disable" ||
                argument == "status" || argument == "doctor")) {
      arguments.operation = argument;
    } else {
      return std::nullopt;
    }
  }
  if (arguments.app.empty() || arguments.operation.empty()) {
    return std::nullopt;
  }
  return arguments;
}

std::string flagWord(const keepalive::Status& status) {
  return status.flag.state == agent_flag::State::On ? "on" : "off";
}

std::string pidList(const std::vector<int>& pids) {
  std::string text;
  for (const int pid : pids) {
    text += (text.empty() ? "" : ", ") + std::to_string(pid);
  }
  return text;
}

nlohmann::ordered_json statusJson(const keepalive::KeepAlive& keepAlive,
                                  const keepalive::Status& status) {
  nlohmann::ordered_json json;
  json["app"] = keepAlive.mainAppBundle();
  json["flag"] = flagWord(status);
  json["flagReason"] = keepalive::flagReason(status.flag);
  json["flagPath"] = status.flagPath ? nlohmann::json(*status.flagPath)
                                     : nlohmann::json(nullptr);
  json["loginItem"] = std::string(keepalive::loginItemName(status.loginItem));
  json["loginItemDetail"] = status.loginItemDetail;
  json["on"] = status.on;
  json["needsUserApproval"] = status.needsUserApproval;
  json["chosen"] = status.chosen;
  json["loginItemLost"] = status.loginItemLost;
  json["installed"] = status.notInstalled.empty();
  if (!status.notInstalled.empty()) {
    json["notInstalled"] = status.notInstalled;
  }
  json["agentRunning"] = !status.agentPids.empty();
  json["agentPids"] = status.agentPids;
  json["agents"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < status.agentPids.size(); ++i) {
    json["agents"].push_back(
        {{"pid", status.agentPids[i]},
         {"application",
          status.agentApplications[i].empty()
              ? nlohmann::ordered_json(nullptr)
              : nlohmann::ordered_json(status.agentApplications[i])}});
  }
  json["mainAppRunning"] = !status.mainAppPids.empty();
  json["mainAppPids"] = status.mainAppPids;
  if (const auto& agent = keepAlive.agent()) {
    json["agent"] = {{"bundle", agent->bundlePath},
                     {"bundleIdentifier", agent->bundleId},
                     {"appGroup", agent->appGroupId},
                     {"gracefulQuit", agent->gracefulQuitName}};
  }
  return json;
}

// One line of readable output: what comes from outside (the flag's text,
// paths, identifiers) cannot act on the terminal or start a line of its own.
void printLine(std::FILE* stream, const std::string& line) {
  std::fprintf(stream, "%s\n", keepalive::readable(line).c_str());
}

void printStatus(const keepalive::Status& status) {
  printLine(stdout, "flag: " + flagWord(status) + " (" +
                        keepalive::flagReason(status.flag) + ")" +
                        (status.flagPath ? " at " + *status.flagPath : ""));
  printLine(
      stdout,
      "login item: " + std::string(keepalive::loginItemName(status.loginItem)) +
          " (" + status.loginItemDetail + ")" +
          (status.loginItemLost ? "; lost: resume registers it again" : ""));
  if (!status.notInstalled.empty()) {
    printLine(stdout, "not installed: " + status.notInstalled);
  }
  std::string agents;
  for (std::size_t i = 0; i < status.agentPids.size(); ++i) {
    agents += (agents.empty() ? "running, pid " : ", pid ") +
              std::to_string(status.agentPids[i]) +
              (status.agentApplications[i].empty()
                   ? std::string()
                   : " of " + status.agentApplications[i]);
  }
  printLine(stdout, "agent: " + (agents.empty() ? "not running" : agents));
  printLine(stdout, "main application: " +
                        (status.mainAppPids.empty()
                             ? std::string("not running")
                             : "running, pid " + pidList(status.mainAppPids)));
}

// What status says of a reading besides the state, as status --watch says
// it on each line too: whether it is well (exit status 0), the error code
// when not, and why.
struct Verdict {
  bool ok = true;
  keepalive::ErrorCode code = keepalive::ErrorCode::kNone;
  std::string problem;  // the embedded agent is missing or mismatched
  std::string error;    // the login item cannot be read
};

Verdict verdictOf(const keepalive::KeepAlive& keepAlive,
                  const keepalive::Status& status) {
  Verdict verdict;
  verdict.ok = keepAlive.isApplication() && status.loginItemError.empty();
  if (!keepAlive.problem().empty()) {
    verdict.code = keepalive::ErrorCode::kNoUsableAgent;
    verdict.problem = keepAlive.problem();
  } else if (!status.loginItemError.empty()) {
    verdict.code = keepalive::ErrorCode::kLoginItemRefused;
    verdict.error = status.loginItemError;
  }
  return verdict;
}

// The state on one line, for status --watch, with what status would report
// as a problem or an error.
std::string watchLine(const keepalive::Status& status, const Verdict& verdict) {
  std::string line =
      std::string(status.on ? "on" : "off") +
      (status.needsUserApproval ? " (waits for the user's approval)" : "") +
      "; flag " + flagWord(status) + " (" + keepalive::flagReason(status.flag) +
      "); login item " +
      std::string(keepalive::loginItemName(status.loginItem)) + "; agent " +
      (status.agentPids.empty() ? std::string("not running")
                                : "pid " + pidList(status.agentPids));
  if (status.loginItemLost) {
    line += "; login item lost (" + status.loginItemDetail + ")";
  }
  if (!verdict.problem.empty()) {
    line += "; problem: " + verdict.problem;
  }
  if (!verdict.error.empty()) {
    line += "; error: " + verdict.error + " (" +
            std::string(keepalive::errorCodeName(verdict.code)) + ")";
  }
  return line;
}

// How often status --watch reads the state, in milliseconds.
constexpr int kWatchIntervalMs = 1000;

// SIGINT and SIGTERM end status --watch: the handler writes a byte here,
// which wakes the wait between readings at once.
int endWatchPipe[2] = {-1, -1};

extern "C" void endWatch(int) {
  const char byte = 0;
  // Nothing to do when it fails: a byte is there already.
  [[maybe_unused]] const auto written = write(endWatchPipe[1], &byte, 1);
}

// status --watch: a line now and one at each change, read between
// operations (never one half done), until SIGINT or SIGTERM, which end it
// with status 0, or until a line cannot be written (its reader has gone,
// even where SIGPIPE is ignored), which ends it with status 1.
int watch(const keepalive::KeepAlive& keepAlive, bool json) {
  if (pipe(endWatchPipe) != 0) {
    std::perror("quorvantis-keepalive: status --watch");
    return 1;
  }
  fcntl(endWatchPipe[1], F_SETFL, O_NONBLOCK);
  signal(SIGINT, endWatch);
  signal(SIGTERM, endWatch);
  bool written = true;
  const auto print = [&](const keepalive::Status& status) {
    const Verdict verdict = verdictOf(keepAlive, status);
    if (json) {
      nlohmann::ordered_json line;
      line["ok"] = verdict.ok;
      line["code"] = std::string(keepalive::errorCodeName(verdict.code));
      if (!verdict.problem.empty()) {
        line["problem"] = verdict.problem;
      }
      if (!verdict.error.empty()) {
        line["error"] = verdict.error;
      }
      line.update(statusJson(keepAlive, status));
      std::cout << line.dump(-1, ' ', false,
                             nlohmann::json::error_handler_t::replace)
                << std::endl;
      written = written && static_cast<bool>(std::cout);
    } else {
      printLine(stdout, watchLine(status, verdict));
      written = written && std::fflush(stdout) == 0 && !std::ferror(stdout);
    }
  };
  keepalive::StatusFollower follower([&] { return keepAlive.settledStatus(); },
                                     print);
  print(follower.refresh());
  pollfd ending{endWatchPipe[0], POLLIN, 0};
  while (written && poll(&ending, 1, kWatchIntervalMs) <= 0) {
    follower.refresh();
  }
  if (!written) {
    std::fprintf(stderr,
                 "quorvantis-keepalive: status --watch: the output cannot be "
                 "written (%s)\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

// doctor [OPTIONS]: its options read, then the doctor run.
int runDoctor(const Arguments& arguments) {
  std::string problem;
  const auto options =
      doctor::parseOptions(arguments.app, arguments.doctorOptions, &problem);
  if (!options) {
    std::fprintf(stderr, "quorvantis-keepalive: doctor: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  return doctor::run(*options, arguments.json);
}

// The operation named, or none for status.
std::optional<keepalive::Outcome> runOperation(keepalive::KeepAlive& keepAlive,
                                               const std::string& operation) {
  if (operation == "enable") {
    return keepAlive.enable();
  }
  if (operation == "resume") {
    return keepAlive.resume();
  }
  if (operation == "pause") {
    return keepAlive.pause();
  }
  if (operation == "disable") {
    return keepAlive.disable();
  }
  return std::nullopt;
}

// --json: the operation, its outcome or the status's verdict, and the
// status, as one document.
void printJson(const keepalive::KeepAlive& keepAlive,
               const std::string& operation,
               const std::optional<keepalive::Outcome>& outcome,
               const keepalive::Status& status, const Verdict& verdict,
               bool ok) {
  nlohmann::ordered_json json;
  json["operation"] = operation;
  json["ok"] = ok;
  if (outcome) {
    json["steps"] = outcome->steps;
    json["code"] = std::string(keepalive::errorCodeName(outcome->code));
    json["error"] = outcome->error;
    json["advice"] = outcome->advice;
    json["needsApproval"] = outcome->needsApproval;
  } else if (!verdict.problem.empty()) {
    json["code"] = std::string(keepalive::errorCodeName(verdict.code));
    json["problem"] = verdict.problem;
  } else if (!verdict.error.empty()) {
    json["code"] = std::string(keepalive::errorCodeName(verdict.code));
    json["error"] = verdict.error;
  }
  json.update(statusJson(keepAlive, status));
  std::cout << json.dump(2, ' ', false,
                         nlohmann::json::error_handler_t::replace)
            << "\n";
}

// The readable form: the outcome's steps, its error and advice, or the
// status's problem, then the status.
void printText(const std::string& operation,
               const std::optional<keepalive::Outcome>& outcome,
               const keepalive::Status& status, const Verdict& verdict) {
  if (outcome) {
    for (const std::string& step : outcome->steps) {
      printLine(stdout, step);
    }
    if (!outcome->ok) {
      printLine(stderr,
                "quorvantis-keepalive: " + operation + ": " + outcome->error +
                    " (" +
                    std::string(keepalive::errorCodeName(outcome->code)) + ")");
    }
    if (!outcome->advice.empty()) {
      printLine(outcome->ok ? stdout : stderr,
                (outcome->ok ? "note: " : "what to do: ") + outcome->advice);
    }
  } else if (!verdict.problem.empty()) {
    printLine(stdout, "problem: " + verdict.problem);
  } else if (!verdict.error.empty()) {
    printLine(stderr, "quorvantis-keepalive: status: " + verdict.error);
  }
  printStatus(status);
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  const std::optional<Arguments> arguments = parse(argc, argv, &help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!arguments) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (arguments->operation == "doctor") {
    return runDoctor(*arguments);
  }
  keepalive::KeepAlive keepAlive(arguments->app);
  // A path that is no application fails at once, as status does.
  if (arguments->watch && keepAlive.isApplication()) {
    return watch(keepAlive, arguments->json);
  }
  const std::optional<keepalive::Outcome> outcome =
      runOperation(keepAlive, arguments->operation);
  const keepalive::Status status = keepAlive.status();
  // status fails too when the login item cannot be read at all.
  const Verdict verdict = verdictOf(keepAlive, status);
  const bool ok = outcome ? outcome->ok : verdict.ok;
  if (arguments->json) {
    printJson(keepAlive, arguments->operation, outcome, status, verdict, ok);
  } else {
    printText(arguments->operation, outcome, status, verdict);
  }
  return ok ? 0 : 1;
}
