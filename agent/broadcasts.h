// The two broadcasts between a main application and its agent: machine-wide
// distributed notifications named after the main application's bundle
// identifier, with no object and no user info read. The agent subscribes to
// both; the main application (its keep-alive kit) posts them.
//
//   <main application>.GracefulQuit  the agent stops and exits with status 0
//   <main application>.SessionEnds   the main application quits because the
//                                    session ends (log out, restart, shut
//                                    down): the agent opens nothing for the
//                                    next 60 seconds, then checks as before
#pragma once

#include <string>
#include <string_view>

namespace broadcasts {

inline constexpr std::string_view kGracefulQuitSuffix = ".GracefulQuit";
inline constexpr std::string_view kSessionEndsSuffix = ".SessionEnds";

inline std::string gracefulQuitName(std::string_view mainAppBundleId) {
  return std::string(mainAppBundleId) + std::string(kGracefulQuitSuffix);
}

inline std::string sessionEndsName(std::string_view mainAppBundleId) {
  return std::string(mainAppBundleId) + std::string(kSessionEndsSuffix);
}

}  // namespace broadcasts
