#include "platform/linux/opened_applications.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "base/system_calls.h"
#include "platform/linux/processes.h"
#include "platform/linux/user_folders.h"

namespace platform::linux_backend {
namespace {

constexpr std::string_view kRecordPrefix = "opened-";
// Longer than any bundle identifier; a record holding more is not ours.
constexpr std::size_t kMaxRecordLength = 1024;

std::string recordName(pid_t pid, unsigned long long startTime) {
  return std::string(kRecordPrefix) + std::to_string(pid) + "-" +
         std::to_string(startTime);
}

// FNV-1a: a stable name for an identifier of any length or content.
std::uint64_t fingerprint(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

bool recordHolds(int folderFd, const char* name, const std::string& text) {
  return base::readUpTo(folderFd, name, kMaxRecordLength + 1,
                        O_NOFOLLOW | O_NONBLOCK) == text;
}

}  // namespace

void recordOpenedApplication(pid_t pid, unsigned long long startTime,
                             const std::string& identifier) {
  NotificationFolder folder;
  if (identifier.size() > kMaxRecordLength ||
      !openNotificationFolder(folder, nullptr)) {
    return;
  }
  const std::string name = recordName(pid, startTime);
  const int fd =
      openat(folder.fd, name.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  const bool written = base::writeAll(fd, identifier);
  close(fd);
  if (!written) {
    unlinkat(folder.fd, name.c_str(), 0);
  }
}

std::vector<OpenedApplication> openedApplications(
    const std::string& identifier) {
  std::vector<OpenedApplication> found;
  NotificationFolder folder;
  if (!openNotificationFolder(folder, nullptr)) {
    return found;
  }
  const FolderListing dir = listNotificationFolder(folder);
  if (!dir) {
    return found;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (!std::string_view(entry->d_name).starts_with(kRecordPrefix)) {
      continue;
    }
    int pid = 0;
    unsigned long long startTime = 0;
    char end = '\0';
    if (std::sscanf(entry->d_name + kRecordPrefix.size(), "%d-%llu%c", &pid,
                    &startTime, &end) != 2 ||
        pid <= 0) {
      continue;  // not a record of ours
    }
    if (!runsAsStarted(pid, startTime)) {
      unlinkat(folder.fd, entry->d_name, 0);  // that process has ended
      continue;
    }
    if (recordHolds(folder.fd, entry->d_name, identifier)) {
      found.push_back(OpenedApplication{pid, startTime});
    }
  }
  return found;
}

int openLaunchLock(const std::string& identifier) {
  NotificationFolder folder;
  if (!openNotificationFolder(folder, nullptr)) {
    errno = EACCES;
    return -1;
  }
  char name[64];
  std::snprintf(name, sizeof name, "launch-%016" PRIx64 ".lock",
                fingerprint(identifier));
  return openat(folder.fd, name,
                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

}  // namespace platform::linux_backend
