#include "platform/linux/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

using base::describeError;

std::optional<std::string> homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home);
  }
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested)
                                         : 16384);
  passwd entry{};
  passwd* result = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result == nullptr || result->pw_dir == nullptr ||
      result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
}

namespace {

// Why the folder at `path`, as `info` describes it, is not to be trusted by
// the user `self`; none when it is.
std::optional<std::string> refusal(const std::string& path,
                                   const struct stat& info, uid_t self) {
  if (!S_ISDIR(info.st_mode)) {
    return path + " is not a folder (a symbolic link is refused)";
  }
  if (info.st_uid != self) {
    return path + " is owned by another user";
  }
  if ((info.st_mode & 077) != 0) {
    return path + " is open to group or others (it must be 0700)";
  }
  return std::nullopt;
}

}  // namespace

NotificationFolder::~NotificationFolder() {
  if (fd >= 0) {
    close(fd);
  }
}

bool openNotificationFolder(NotificationFolder& folder, std::string* problem) {
  const std::optional<std::string> home = homeFolder();
  if (!home) {
    report(problem,
           "no home folder is known: HOME is not set and the password "
           "database has none for this user");
    return false;
  }
  folder.path = *home + "/" + kHomeFolderName;
  auto fail = [&](const std::string& reason) {
    report(problem, reason);
    return false;
  };
  // Made only when missing: every check of a subscription opens it.
  struct stat info {};
  if (lstat(folder.path.c_str(), &info) != 0 && errno == ENOENT &&
      mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(describeError("cannot create " + folder.path, errno));
  }
  // Checked by name first, for a clear reason when the folder is not ours
  // (we may not even open it), then again on the descriptor actually used.
  const uid_t self = geteuid();
  auto refuse = [&](const struct stat& info) -> std::optional<std::string> {
    return refusal(folder.path, info, self);
  };
  if (lstat(folder.path.c_str(), &info) != 0) {
    return fail(describeError("cannot inspect " + folder.path, errno));
  }
  if (const auto reason = refuse(info)) {
    return fail(*reason);
  }
  folder.fd = open(folder.path.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder.fd < 0) {
    return fail(describeError("cannot open " + folder.path, errno));
  }
  if (fstat(folder.fd, &info) != 0) {
    return fail(describeError("cannot inspect " + folder.path, errno));
  }
  if (const auto reason = refuse(info)) {
    return fail(*reason);
  }
  folder.device = info.st_dev;
  folder.inode = info.st_ino;
  folder.owner = self;
  return true;
}

bool stillTheNotificationFolder(const NotificationFolder& folder,
                                timespec* changed) {
  const std::optional<std::string> home = homeFolder();
  struct stat info {};
  const bool still =
      folder.fd >= 0 && home && folder.path == *home + "/" + kHomeFolderName &&
      lstat(folder.path.c_str(), &info) == 0 &&
      !refusal(folder.path, info, folder.owner) &&
      info.st_dev == folder.device && info.st_ino == folder.inode;
  if (still && changed != nullptr) {
    *changed = info.st_ctim;
  }
  return still;
}

FolderListing listNotificationFolder(const NotificationFolder& folder) {
  const int listFd = dup(folder.fd);
  if (listFd < 0) {
    return nullptr;
  }
  FolderListing listing(fdopendir(listFd));
  if (!listing) {
    const int error = errno;
    close(listFd);
    errno = error;
  }
  return listing;
}

}  // namespace platform::linux_backend
