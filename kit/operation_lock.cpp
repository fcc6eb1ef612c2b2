#include "kit/operation_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include "kit/keepalive_platform.h"
#include "kit/whole_file.h"

namespace keepalive {

namespace fs = std::filesystem;

OperationLock::OperationLock(const std::string& flagPath) {
  const std::string folder = fs::path(flagPath).parent_path().string();
  if (error_ = makeFolders(folder); !error_.empty()) {
    return;
  }
  const std::string path = folder + "/.quorvantis.kit.lock";
  lock_.emplace(
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
           0600),
      kLockWait, base::WaitClock{&system::steadyNow, &system::sleepFor});
  if (const int code = lock_->error(); code != 0) {
    busy_ = code == EWOULDBLOCK;
    error_ = busy_ ? "another keep-alive operation of this application "
                     "has not finished within " +
                         std::to_string(kLockWait.count()) + " seconds"
                   : base::describeError("cannot lock " + path, code);
  }
}

}  // namespace keepalive
