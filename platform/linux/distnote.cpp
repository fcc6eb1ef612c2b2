#include "platform/linux/distnote.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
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
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime != nullptr && runtime[0] == '/'
                                 ? std::string(runtime) + "/distnote"
                                 : "/tmp/distnote-" + std::to_string(geteuid());
  auto fail = [&](const std::string& reason) -> std::optional<std::string> {
    report(problem, reason);
    return std::nullopt;
  };
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(describe("cannot create " + folder, errno));
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    return fail(describe("cannot inspect " + folder, errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(folder + " is not a folder (a symbolic link is refused)");
  }
  if (info.st_uid != geteuid()) {
    return fail(folder + " is owned by another user");
  }
  if ((info.st_mode & 077) != 0) {
    return fail(folder + " is open to group or others (it must be 0700)");
  }
  return folder;
}

bool postDistributedNotification(const std::string& name,
                                 std::optional<std::string_view> object,
                                 std::string* problem) {
  const std::optional<std::string> folder = notificationFolder(problem);
  if (!folder) {
    return false;
  }
  std::string datagram = name;
  if (object) {
    datagram += '\0';
    datagram += *object;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    report(problem, describe("cannot open a socket", errno));
    return false;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder->c_str()), closedir);
  if (!dir) {
    report(problem, describe("cannot list " + *folder, errno));
    close(fd);
    return false;
  }
  bool sent = true;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view file = entry->d_name;
    if (!file.ends_with(kSocketSuffix)) {
      continue;
    }
    const std::string path = *folder + "/" + std::string(file);
    struct stat info {};
    sockaddr_un address{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        !fillAddress(path, address)) {
      continue;
    }
    if (sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address),
               sizeof address) >= 0) {
      continue;
    }
    if (errno == ECONNREFUSED) {
      unlink(path.c_str());  // nobody listens there any more
    } else if (errno == EMSGSIZE) {
      report(problem, "the notification is too large to post");
      sent = false;
      break;
    }
    // Any other failure, a full receiver above all, misses this one post.
  }
  close(fd);
  return sent;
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
  const std::optional<std::string> folder = notificationFolder(nullptr);
  if (!folder || !isMainThread()) {
    return;
  }
  Registrations& state = registrations();
  const std::string path = *folder + "/" + std::to_string(getpid()) + "-" +
                           std::to_string(state.socketCounter++) +
                           std::string(kSocketSuffix);
  sockaddr_un address{};
  if (!fillAddress(path, address)) {
    return;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  // A file of that name can only be left by an earlier process with our pid.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    close(fd);
    return;
  }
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
