#include "kit/status_follower.h"

#include <utility>

namespace keepalive {

Status StatusFollower::refresh() {
  const std::lock_guard refreshing(refreshing_);
  Status now = read_();
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    changed = last_ && !sameState(*last_, now);
    last_ = now;
  }
  if (changed) {
    changed_(now);
  }
  return now;
}

Outcome StatusFollower::perform(const std::function<Outcome()>& operation,
                                Status* after) {
  if (!current()) {
    refresh();
  }
  Outcome outcome = operation();
  Status now = refresh();
  if (after != nullptr) {
    *after = std::move(now);
  }
  return outcome;
}

std::optional<Status> StatusFollower::current() const {
  const std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace keepalive
