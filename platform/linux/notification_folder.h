// The user's private folder of this backend: $XDG_RUNTIME_DIR/distnote when
// XDG_RUNTIME_DIR is absolute, else ~/.distnote (a folder in /tmp could be
// created first by another user). It holds the
// observer sockets of the distributed notification center, the launch locks
// and the records of opened applications, and is trusted only while it is a
// real folder owned by this user and closed to group and others.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>

namespace platform::linux_backend {

// The folder's name in the home folder, used without XDG_RUNTIME_DIR.
inline constexpr char kHomeFolderName[] = ".distnote";

// The folder and a descriptor of it, closed when this goes.
struct NotificationFolder {
  int fd = -1;
  std::string path;
  NotificationFolder() = default;
  NotificationFolder(const NotificationFolder&) = delete;
  NotificationFolder& operator=(const NotificationFolder&) = delete;
  ~NotificationFolder();
};

// Opens the folder, creating it with mode 0700 when missing, once its checks
// have passed on the open folder itself; false, with the reason in `problem`
// (and, for the folder in /tmp, what to do about it), otherwise.
bool openNotificationFolder(NotificationFolder& folder, std::string* problem);

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};
using FolderListing = std::unique_ptr<DIR, DirClose>;

// Lists the open folder through a descriptor of its own, so that the folder
// checked is the folder listed; none, with errno set, when it cannot be.
FolderListing listNotificationFolder(const NotificationFolder& folder);

}  // namespace platform::linux_backend
