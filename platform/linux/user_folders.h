// The user's folders as the backend finds them: the home folder, and in it
// the backend's private folder, ~/.distnote. It lies beside the group
// containers, so that every process of the user that finds the flag file
// finds this folder too, whatever else its
// environment lacks (cron, su and services set no XDG_RUNTIME_DIR); and not
// in /tmp, where another user could create it first. It holds the
// observer sockets of the distributed notification center, the launch locks
// and the records of opened applications, and is trusted only while it is a
// real folder owned by this user and closed to group and others.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "base/system_calls.h"

namespace platform::linux_backend {

// HOME when it is an absolute path, else the password database's entry for
// the real user; none when neither gives an absolute path.
std::optional<std::string> homeFolder();

// Sets *problem to `reason`, when the caller asked for one.
inline void report(std::string* problem, const std::string& reason) {
  if (problem != nullptr) {
    *problem = reason;
  }
}

// The folder's name in the home folder.
inline constexpr char kHomeFolderName[] = ".distnote";

// The folder and a descriptor of it, closed when this goes.
struct NotificationFolder {
  int fd = -1;
  std::string path;
  // What the checks saw on the descriptor: the folder's identity and the
  // user it must belong to.
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  NotificationFolder() = default;
  NotificationFolder(const NotificationFolder&) = delete;
  NotificationFolder& operator=(const NotificationFolder&) = delete;
  ~NotificationFolder();
};

// Opens the folder, creating it with mode 0700 when missing, once its checks
// have passed on the open folder itself; false, with the reason in `problem`,
// otherwise.
bool openNotificationFolder(NotificationFolder& folder, std::string* problem);

// True while `folder`, opened by openNotificationFolder, is still the folder
// the home folder's path names and still passes its checks: one lstat, for
// those who keep it open from one use to the next. `changed`, when given,
// gets the folder's status-change time as that lstat saw it.
bool stillTheNotificationFolder(const NotificationFolder& folder,
                                timespec* changed = nullptr);

using FolderListing = base::DirPtr;

// Lists the open folder through a descriptor of its own, so that the folder
// checked is the folder listed; none, with errno set, when it cannot be.
FolderListing listNotificationFolder(const NotificationFolder& folder);

}  // namespace platform::linux_backend
