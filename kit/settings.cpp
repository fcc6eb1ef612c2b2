#include "kit/settings.h"

#include <atomic>

namespace keepalive::settings {
namespace {

// Read on the threads that start agents; atomic, so a test may set it while
// none runs without a race.
std::atomic<std::chrono::seconds::rep> startWaitSeconds{kStartWait.count()};

}  // namespace

std::chrono::seconds startWait() {
  return std::chrono::seconds(startWaitSeconds.load());
}

void setStartWait(std::chrono::seconds wait) {
  startWaitSeconds.store(wait.count());
}

}  // namespace keepalive::settings
