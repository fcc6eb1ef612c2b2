#include "platform/linux/distnote.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/run_loop.h"
#include "platform/macos_services.h"

namespace platform {
namespace linux_backend {
namespace {

constexpr std::string_view kSocketSuffix = ".sock";
// Larger datagrams are cut; their name is then matched only if its NUL came
// within this many bytes.
constexpr std::size_t kReceiveBuffer = 64 * 1024;
// How long a post waits for room in a receiver whose queue is full.
constexpr std::chrono::seconds kFullReceiverWait{1};

struct Registration {
  std::uint64_t id;
  const void* observer;
  std::string name;
  std::function<void()> action;
  int fd;
  std::string socketPath;
  SourceId source;
};

// Main-thread state of the center; never destroyed, like the run loop.
struct Registrations {
  std::vector<Registration> entries;
  std::uint64_t nextId = 1;
  unsigned socketCounter = 0;
};

Registrations& registrations() {
  static Registrations& state = *new Registrations;
  return state;
}

std::string describe(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

void report(std::string* problem, const std::string& reason) {
  if (problem != nullptr) {
    *problem = reason;
  }
}

// A socket address for the file `name` in the folder open at `folderFd`. It
// goes through the folder's descriptor, so the address stays short however
// long the folder's own path is.
bool addressIn(int folderFd, std::string_view name, sockaddr_un& address) {
  const std::string path =
      "/proc/self/fd/" + std::to_string(folderFd) + "/" + std::string(name);
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The notification folder and a descriptor of it, closed when this goes.
struct Folder {
  int fd = -1;
  std::string path;
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// Opens the notification folder once its checks have passed on the open
// folder itself; false, with the reason in `problem`, otherwise.
bool openFolder(Folder& folder, std::string* problem) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool fallback = runtime == nullptr || runtime[0] != '/';
  folder.path = fallback ? "/tmp/distnote-" + std::to_string(geteuid())
                         : std::string(runtime) + "/distnote";
  const std::string advice =
      fallback ? "; set XDG_RUNTIME_DIR to your own runtime folder (normally "
                 "/run/user/" +
                     std::to_string(geteuid()) + ")"
               : "";
  auto fail = [&](const std::string& reason) {
    report(problem, reason + advice);
    return false;
  };
  if (mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(describe("cannot create " + folder.path, errno));
  }
  // Checked by name first, for a clear reason when the folder is not ours
  // (we may not even open it), then again on the descriptor actually used.
  auto refuse = [&](const struct stat& info) -> std::optional<std::string> {
    if (!S_ISDIR(info.st_mode)) {
      return folder.path + " is not a folder (a symbolic link is refused)";
    }
    if (info.st_uid != geteuid()) {
      return folder.path + " is owned by another user";
    }
    if ((info.st_mode & 077) != 0) {
      return folder.path + " is open to group or others (it must be 0700)";
    }
    return std::nullopt;
  };
  struct stat info {};
  if (lstat(folder.path.c_str(), &info) != 0) {
    return fail(describe("cannot inspect " + folder.path, errno));
  }
  if (const auto reason = refuse(info)) {
    return fail(*reason);
  }
  folder.fd = open(folder.path.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder.fd < 0) {
    return fail(describe("cannot open " + folder.path, errno));
  }
  if (fstat(folder.fd, &info) != 0) {
    return fail(describe("cannot inspect " + folder.path, errno));
  }
  if (const auto reason = refuse(info)) {
    return fail(*reason);
  }
  return true;
}

// Sends `datagram` to the observer socket `name`, waiting up to
// kFullReceiverWait for room while its queue is full. Gives 0 once sent,
// ECONNREFUSED for a socket nobody listens on, or the error that stopped it.
int sendTo(int folderFd, std::string_view name, std::string_view datagram) {
  sockaddr_un address{};
  if (!addressIn(folderFd, name, address)) {
    return ENAMETOOLONG;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  // Connected, so that poll tells when the receiver's queue has room again.
  int result = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) != 0) {
    result = errno;
  }
  const auto deadline = std::chrono::steady_clock::now() + kFullReceiverWait;
  while (result == 0 &&
         send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) {
    result = errno;
    if (result == EINTR) {
      result = 0;
      continue;
    }
    if (result != EAGAIN) {
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result = ETIMEDOUT;
      break;
    }
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, static_cast<int>(left.count()) + 1) < 0 &&
        errno != EINTR) {
      result = errno;
      break;
    }
    result = 0;
  }
  close(fd);
  return result;
}

const Registration* findRegistration(std::uint64_t id) {
  for (const Registration& entry : registrations().entries) {
    if (entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

void receive(std::uint64_t id) {
  std::vector<char> buffer(kReceiveBuffer);
  // Each delivery may withdraw the registration, so it is looked up afresh
  // for every datagram.
  while (const Registration* entry = findRegistration(id)) {
    const ssize_t length =
        recv(entry->fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (length < 0 && errno == EINTR) {
      continue;
    }
    if (length < 0) {
      return;  // drained
    }
    const std::size_t kept =
        std::min(static_cast<std::size_t>(length), buffer.size());
    const std::string_view datagram(buffer.data(), kept);
    const std::size_t nul = datagram.find('\0');
    if (nul == std::string_view::npos &&
        static_cast<std::size_t>(length) > kept) {
      continue;  // cut before its name ended
    }
    if (datagram.substr(0, nul) == entry->name) {
      const std::function<void()> action = entry->action;
      action();
    }
  }
}

void closeRegistration(const Registration& entry) {
  removeReadSource(entry.source);
  close(entry.fd);
  unlink(entry.socketPath.c_str());
}

}  // namespace

std::optional<std::string> notificationFolder(std::string* problem) {
  Folder folder;
  if (!openFolder(folder, problem)) {
    return std::nullopt;
  }
  return folder.path;
}

bool postDistributedNotification(const std::string& name,
                                 std::optional<std::string_view> object,
                                 std::string* problem) {
  Folder folder;
  if (!openFolder(folder, problem)) {
    return false;
  }
  std::string datagram = name;
  if (object) {
    datagram += '\0';
    datagram += *object;
  }
  // Listed through its own descriptor, so that the folder checked is the
  // folder posted to.
  const int listFd = dup(folder.fd);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(
      listFd >= 0 ? fdopendir(listFd) : nullptr, closedir);
  if (!dir) {
    if (listFd >= 0) {
      close(listFd);
    }
    report(problem, describe("cannot list " + folder.path, errno));
    return false;
  }
  std::vector<std::string> missed;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view file = entry->d_name;
    struct stat info {};
    if (!file.ends_with(kSocketSuffix) ||
        fstatat(folder.fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode)) {
      continue;
    }
    const int error = sendTo(folder.fd, file, datagram);
    if (error == 0) {
      continue;
    }
    if (error == ECONNREFUSED) {
      unlinkat(folder.fd, entry->d_name, 0);  // nobody listens there any more
    } else if (error == EMSGSIZE) {
      report(problem, "the notification is too large to post");
      return false;
    } else {
      missed.push_back(std::string(file) + " (" +
                       (error == ETIMEDOUT
                            ? std::string("its queue stayed full for a second")
                            : std::strerror(error)) +
                       ")");
    }
  }
  if (!missed.empty()) {
    std::string reason = "not delivered to";
    for (const std::string& receiver : missed) {
      reason += " " + receiver;
    }
    report(problem, reason + " in " + folder.path);
    return false;
  }
  return true;
}

}  // namespace linux_backend

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  static DistributedNotificationCenter center;
  return center;
}

void DistributedNotificationCenter::addObserverAction(
    const void* observer, const char* /*selectorName*/,
    std::function<void()> action, const std::string& name) {
  using namespace linux_backend;
  Folder folder;
  if (!isMainThread() || !openFolder(folder, nullptr)) {
    return;
  }
  Registrations& state = registrations();
  const std::string file = std::to_string(getpid()) + "-" +
                           std::to_string(state.socketCounter++) +
                           std::string(kSocketSuffix);
  sockaddr_un address{};
  if (!addressIn(folder.fd, file, address)) {
    return;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  // A file of that name can only be left by an earlier process with our pid.
  unlinkat(folder.fd, file.c_str(), 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    close(fd);
    return;
  }
  const std::string path = folder.path + "/" + file;
  const std::uint64_t id = state.nextId++;
  const SourceId source = addReadSource(fd, [id] { receive(id); });
  state.entries.push_back(
      Registration{id, observer, name, std::move(action), fd, path, source});
}

void DistributedNotificationCenter::removeObserver(const void* observer) {
  std::erase_if(linux_backend::registrations().entries,
                [observer](const linux_backend::Registration& entry) {
                  if (entry.observer != observer) {
                    return false;
                  }
                  linux_backend::closeRegistration(entry);
                  return true;
                });
}

}  // namespace platform
