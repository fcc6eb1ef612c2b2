// What an operation of the kit did, step by step, or why it stopped; and,
// for the core's own operations (internal), a failure or a success made in
// one form, and the advice for agents that did not end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/error_codes.h"
#include "kit/keepalive_types.h"

namespace keepalive {

// What an operation did, step by step, or why it stopped.
struct Outcome {
  bool ok = true;
  ErrorCode code = ErrorCode::kNone;
  std::vector<std::string> steps;  // what was done, in order
  std::string error;               // why it stopped; empty when ok
  std::string advice;              // what to do about it, or a note when ok
  // A success that needs the user: the login item waits for approval.
  bool needsApproval = false;
  std::optional<SystemError> underlying;  // the system's own error, if any
};

}  // namespace keepalive

namespace keepalive::internal {

// A failure of `code`, with what went wrong, what to do, the steps done
// before it and the system's own error.
inline Outcome fail(ErrorCode code, std::string error, std::string advice,
                    std::vector<std::string> steps = {},
                    std::optional<SystemError> underlying = std::nullopt) {
  Outcome outcome;
  outcome.ok = false;
  outcome.code = code;
  outcome.steps = std::move(steps);
  outcome.error = std::move(error);
  outcome.advice = std::move(advice);
  outcome.underlying = std::move(underlying);
  return outcome;
}

// A success after `steps`.
inline Outcome succeeded(std::vector<std::string> steps) {
  Outcome outcome;
  outcome.steps = std::move(steps);
  return outcome;
}

// What to do about agents that did not end.
inline constexpr char kAgentsStillRunAdvice[] =
    "an agent that is stopped (Ctrl-Z, a debugger) cannot answer: continue "
    "it or end it (kill with the pid), then try again; agents still running "
    "keep the duty off while the flag says FALSE";

}  // namespace keepalive::internal
