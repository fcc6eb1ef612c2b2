// The two broadcasts between a main application and its agent: machine-wide
// distributed notifications named after the main application's bundle
// identifier, with no object and no user info read. The agent subscribes to
// both; the main application (its keep-alive kit) posts them.
//
//   <main application>.GracefulQuit  the agent stops and exits with status
//                                    0: a login item's agent that exits
//                                    with 0 is one the system does not
//                                    relaunch (SMAppService relaunches one
//                                    that crashes or exits otherwise)
//   <main application>.SessionEnds   the main application quits because the
//                                    session ends (log out, restart, shut
//                                    down): the agent opens nothing for the
//                                    session-end wait, then checks as before
//
// The suffixes are the contract's (contract/contract.cmake), which the build
// also uses for the name it writes into the agent's Info.plist.
#pragma once

#include <string>
#include <string_view>

#include "contract/values.h"

namespace broadcasts {

inline constexpr std::string_view kGracefulQuitSuffix =
    contract::kGracefulQuitSuffix;
inline constexpr std::string_view kSessionEndsSuffix =
    contract::kSessionEndsSuffix;

inline std::string gracefulQuitName(std::string_view mainAppBundleId) {
  return std::string(mainAppBundleId) + std::string(kGracefulQuitSuffix);
}

inline std::string sessionEndsName(std::string_view mainAppBundleId) {
  return std::string(mainAppBundleId) + std::string(kSessionEndsSuffix);
}

}  // namespace broadcasts
