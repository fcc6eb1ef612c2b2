// The keep-alive operations on one application, serialised across
// processes: an exclusive lock on a file beside the flag file.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/system_calls.h"

namespace keepalive {

// How long an operation waits for another one on the same application.
inline constexpr auto kLockWait = std::chrono::seconds(30);

// Held from construction until destroyed, when error() is empty.
class OperationLock {
 public:
  // Locks the file beside the flag file `flagPath`, making its folders,
  // waiting kLockWait at most on the kit's clock.
  explicit OperationLock(const std::string& flagPath);

  // Empty when held, else why not: another holder did not let go (busy),
  // or the lock file itself could not be made or locked.
  const std::string& error() const { return error_; }
  bool busy() const { return busy_; }

 private:
  std::optional<base::HeldLock> lock_;
  std::string error_;
  bool busy_ = false;
};

}  // namespace keepalive
