#include "kit/session_end.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "kit/keepalive_platform.h"

namespace keepalive {
namespace {

// The latest announcement of the session's end not yet counted for a quit.
std::mutex announcementMutex;
std::optional<std::chrono::steady_clock::time_point> announcement;

// How long an announcement may wait for the quit it announced: the system
// asks the applications to quit at once, and a log out that is cancelled
// leaves the announcement unanswered.
constexpr auto kAnnouncementLifetime = std::chrono::seconds(60);

}  // namespace

void sessionEndAnnounced() {
  std::lock_guard lock(announcementMutex);
  announcement = system::steadyNow();
}

bool sessionEnds(bool forget) {
  const std::optional<system::QuitAppleEvent> event =
      system::quitEventBeingHandled();
  std::lock_guard lock(announcementMutex);
  const bool announced = announcement && system::steadyNow() - *announcement <
                                             kAnnouncementLifetime;
  if (forget) {
    announcement.reset();
  }
  if (event) {
    // Whatever the reason says, only the system gives one, and only when
    // it quits every application: the session ends.
    return event->reason.has_value();
  }
  // The system's quit comes as an Apple event, which the main thread sees
  // while it handles it: without one there, the application quits on its
  // own (its Quit menu item calls terminate directly).
  return !system::onMainThread() && announced;
}

}  // namespace keepalive
