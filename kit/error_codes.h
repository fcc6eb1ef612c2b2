// Why an operation failed: one code per cause, each with its stable name
// (the command line's JSON "code", which scripts compare) and its number,
// which the Objective-C API's QVKeepAliveErrorCode keeps. This table is the
// one home of the codes; a test holds the Objective-C enum and the
// documentation's table of codes to it.
#pragma once

#include <string_view>

namespace keepalive {

enum class ErrorCode {
  kNone = 0,
  kNoUsableAgent = 1,        // no agent built for this application
  kNoGroupContainer = 2,     // the system gives no container for the group
  kFlagFileUnusable = 3,     // the flag file cannot be written, or is no file
  kLoginItemOutOfReach = 4,  // this process cannot change the login item
  kLoginItemRefused = 5,     // the system refused the login item, or the agent
  kBroadcastFailed = 6,      // the graceful quit did not reach every agent
  kBusy = 7,                 // another operation on this application goes on
  kApplicationNotInstalled = 8,  // it runs from a read-only volume
};

struct ErrorCodeName {
  ErrorCode code;
  std::string_view name;
};

inline constexpr ErrorCodeName kErrorCodeNames[] = {
    {ErrorCode::kNoUsableAgent, "noUsableAgent"},
    {ErrorCode::kNoGroupContainer, "noGroupContainer"},
    {ErrorCode::kFlagFileUnusable, "flagFileUnusable"},
    {ErrorCode::kLoginItemOutOfReach, "loginItemOutOfReach"},
    {ErrorCode::kLoginItemRefused, "loginItemRefused"},
    {ErrorCode::kBroadcastFailed, "broadcastFailed"},
    {ErrorCode::kBusy, "busy"},
    {ErrorCode::kApplicationNotInstalled, "applicationNotInstalled"},
};

// The stable name of `code` from the table; "" for kNone.
constexpr std::string_view errorCodeName(ErrorCode code) {
  for (const ErrorCodeName& entry : kErrorCodeNames) {
    if (entry.code == code) {
      return entry.name;
    }
  }
  return "";
}

}  // namespace keepalive
