// Following how a keep-alive stands, for a switch that must show the truth
// while the user may change it elsewhere (System Settings, the autostart
// folder): each refresh reads the status and reports it when its state
// differs from the last one read.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "kit/keepalive.h"

namespace keepalive {

class StatusFollower {
 public:
  using Read = std::function<Status()>;
  using Changed = std::function<void(const Status&)>;

  // Reads with `read` (KeepAlive::status, or settledStatus for a watcher of
  // other processes' operations) and reports a change to `changed`, on the
  // thread that refreshed.
  StatusFollower(Read read, Changed changed)
      : read_(std::move(read)), changed_(std::move(changed)) {}

  // Reads the status now, on the calling thread, and calls `changed` with
  // it when its state differs from the last one read (see sameState); the
  // first read reports nothing, for nothing came before it. Gives what it
  // read. Refreshes run one at a time, so changes are reported in order.
  Status refresh();

  // Runs `operation` on the calling thread, then refreshes, so that the
  // change it made is reported on its own, with the state it left. When
  // nothing was read before, the state before it is read first (reporting
  // nothing), so that a first operation is reported like any later one.
  // Gives the operation's outcome, and in `after` (when given) the status
  // read after it.
  Outcome perform(const std::function<Outcome()>& operation,
                  Status* after = nullptr);

  // The last status read, at once; none before the first refresh.
  std::optional<Status> current() const;

 private:
  Read read_;
  Changed changed_;
  std::mutex refreshing_;  // one refresh at a time
  mutable std::mutex mutex_;
  std::optional<Status> last_;  // guarded by mutex_
};

}  // namespace keepalive
