// The distributed notification center over Unix datagram sockets, one
// socket file per observer in this user's notification folder:
//   - the registrations of this process (Registration, Registrations) and
//     their sockets: bound, unbound, received from on the run loop;
//   - their upkeep: a socket removed or replaced by another program is
//     bound again, looked at only when the folder's change stamp moved
//     (stampsItsChanges, tickHasPassed, restoreRegistrations);
//   - a post (Delivery): one send to each socket in the folder, then a
//     bounded wait for the receivers whose queue was full;
//   - the center's public operations, at the end.
#include "platform/linux/distributed_notifications.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/system_calls.h"
#include "platform/linux/run_loop.h"
#include "platform/linux/user_folders.h"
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

// One observer's subscription. Its socket may be missing (the folder failed
// its checks, or the socket file was removed): it is then bound again before
// the next timers fire, so a subscription mends itself by the next check.
struct Registration {
  std::uint64_t id = 0;
  const void* observer = nullptr;
  std::string name;
  std::function<void()> action;
  int fd = -1;  // -1 while not bound
  std::string file;
  std::string folderPath;
  ino_t inode = 0;  // of the socket file bound
  SourceId source = 0;
};

// Main-thread state of the center; never destroyed, like the run loop.
struct Registrations {
  std::vector<Registration> entries;
  std::uint64_t nextId = 1;
  unsigned socketCounter = 0;
  // The folder as the last upkeep opened and checked it, kept open while
  // there are registrations: a steady upkeep then costs one lstat of it
  // and one fstatat for each socket, or the lstat alone while the folder
  // is quiet (below).
  std::unique_ptr<NotificationFolder> folder;
  // Whether the folder's file system is one whose folders this kernel
  // stamps itself, from its own clock, whenever an entry is added, removed
  // or renamed in them (a network or FUSE file system may not).
  bool folderStampsItsChanges = false;
  // The folder's status-change time at the last upkeep that found every
  // socket in place, when the clock's tick of that time had passed before
  // the sockets were looked at: any change after it gives the folder
  // another time, so while the folder still shows this one, every socket
  // is still the one bound. None when not known.
  std::optional<timespec> quietSince;
};

Registrations& registrations() {
  static Registrations& state = *new Registrations;
  return state;
}

using base::describeError;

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

// A non-blocking datagram socket bound to (`bound`), or else connected to,
// the socket file `name` in the folder open at `folderFd`; -1 with errno
// set. A connected socket lets poll tell when the receiver's queue has room
// again.
int socketAt(int folderFd, std::string_view name, bool bound) {
  sockaddr_un address{};
  if (!addressIn(folderFd, name, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  if (fd >= 0 && (bound ? ::bind(fd, at, sizeof address)
                        : connect(fd, at, sizeof address)) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Sends once; gives 0, or the error.
int sendOnce(int fd, std::string_view datagram) {
  for (;;) {
    if (send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0) {
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

// A socket that refuses what is sent to it as a matter of course is no
// receiver: nobody listens (ECONNREFUSED, stale), or it is a socket of
// another kind, or connected to a peer of its own (EPERM, EPROTOTYPE); and
// one whose file is gone since the listing (ENOENT: its observer ended
// and removed it) is a receiver that is gone.
bool refuses(int error) {
  return error == ECONNREFUSED || error == EPERM || error == EPROTOTYPE ||
         error == ENOTSOCK || error == EACCES || error == ENOENT;
}

std::string missedReason(int error) {
  return error == ETIMEDOUT ? std::string("its queue stayed full")
                            : std::string(std::strerror(error));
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

// Closes the registration's socket, and removes its file while that is
// still the one it bound.
void unbindRegistration(Registration& entry) {
  if (entry.fd < 0) {
    return;
  }
  removeReadSource(entry.source);
  close(entry.fd);
  entry.fd = -1;
  const std::string path = entry.folderPath + "/" + entry.file;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && info.st_ino == entry.inode) {
    unlink(path.c_str());
  }
}

// Binds the registration's socket in the notification folder; leaves it
// unbound when the folder fails its checks or the bind fails.
void bindRegistration(Registration& entry) {
  NotificationFolder folder;
  if (!openNotificationFolder(folder, nullptr)) {
    return;
  }
  Registrations& state = registrations();
  entry.file = std::to_string(getpid()) + "-" +
               std::to_string(state.socketCounter++) +
               std::string(kSocketSuffix);
  // A file of that name can only be left by an earlier process with our pid.
  unlinkat(folder.fd, entry.file.c_str(), 0);
  const int fd = socketAt(folder.fd, entry.file, /*bound=*/true);
  struct stat info {};
  if (fd < 0 ||
      fstatat(folder.fd, entry.file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return;
  }
  entry.fd = fd;
  entry.folderPath = folder.path;
  entry.inode = info.st_ino;
  const std::uint64_t id = entry.id;
  entry.source = addReadSource(fd, [id] { receive(id); });
}

// True while the registration's socket file is still in `folder`, the open
// folder that passed its checks (none when it did not), as the one bound.
bool stillBound(const Registration& entry, const NotificationFolder* folder) {
  if (entry.fd < 0 || folder == nullptr || folder->path != entry.folderPath) {
    return false;
  }
  struct stat info {};
  return fstatat(folder->fd, entry.file.c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         S_ISSOCK(info.st_mode) && info.st_ino == entry.inode;
}

bool stampsItsChanges(int folderFd) {
  // The magic numbers are 32 bits wide, whatever the width of f_type.
  constexpr std::uint32_t kStamping[] = {TMPFS_MAGIC, EXT4_SUPER_MAGIC,
                                         XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC};
  struct statfs info {};
  return fstatfs(folderFd, &info) == 0 &&
         std::find(std::begin(kStamping), std::end(kStamping),
                   static_cast<std::uint32_t>(info.f_type)) !=
             std::end(kStamping);
}

bool sameTime(const timespec& one, const timespec& other) {
  return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// True once the kernel's file time stamps have moved past the stamp
// `time`: they come from the coarse wall clock (or finer, once a stamp has
// been looked at), cut to the file system's own granularity. Some stamp
// whole seconds only (ext4 with 128-byte inodes, as older and small file
// systems are made, and ext2 and ext3): a change later in the same second
// keeps the same stamp. A stamp with no nanoseconds is taken for one of
// those, whose tick is the next second; on a finer file system that costs
// a look at each socket for the rest of that second, one time in a
// billion.
bool tickHasPassed(const timespec& time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (time.tv_nsec == 0) {
    return now.tv_sec > time.tv_sec;
  }
  return now.tv_sec > time.tv_sec ||
         (now.tv_sec == time.tv_sec && now.tv_nsec > time.tv_nsec);
}

// Binds again every registration whose socket is missing or was never
// bound: run before each check. The folder is checked once for all of them,
// and opened again only when its path names another folder, or it fails
// its checks; the sockets are looked at only when the folder changed since
// the last upkeep that found them all in place.
void restoreRegistrations() {
  Registrations& state = registrations();
  if (state.entries.empty()) {
    state.folder.reset();
    state.quietSince.reset();
    return;
  }
  timespec changed{};
  const bool kept =
      state.folder && stillTheNotificationFolder(*state.folder, &changed);
  const bool allBound =
      kept && std::all_of(state.entries.begin(), state.entries.end(),
                          [&](const Registration& entry) {
                            return entry.fd >= 0 &&
                                   entry.folderPath == state.folder->path;
                          });
  if (allBound && state.quietSince && sameTime(*state.quietSince, changed)) {
    return;
  }
  state.quietSince.reset();
  if (!kept) {
    state.folder = std::make_unique<NotificationFolder>();
    if (!openNotificationFolder(*state.folder, nullptr)) {
      state.folder.reset();
    } else {
      state.folderStampsItsChanges = stampsItsChanges(state.folder->fd);
    }
  }
  // Read before the sockets are: a change after this reading is stamped
  // later than `changed` once the tick has passed, and one before it is
  // seen in the sockets themselves.
  const bool quiet =
      kept && state.folderStampsItsChanges && tickHasPassed(changed);
  const NotificationFolder* checked = state.folder.get();
  bool allInPlace = true;
  for (Registration& entry : state.entries) {
    if (!stillBound(entry, checked)) {
      allInPlace = false;
      unbindRegistration(entry);
      bindRegistration(entry);
    }
  }
  if (quiet && allInPlace) {
    state.quietSince = changed;
  }
}

}  // namespace

namespace {

// One post on its way: what is sent, to whom it went, whom it missed (and
// why), and the receivers whose queue was full, each with its socket.
struct Delivery {
  struct Waiting {
    std::string file;
    int fd;
  };
  std::string datagram;
  int sent = 0;
  std::vector<std::string> missed;
  std::vector<Waiting> waiting;

  void miss(const std::string& file, int error) {
    if (!refuses(error)) {
      missed.push_back(file + " (" + missedReason(error) + ")");
    }
  }
};

// Sends the post once to each socket of the folder: a full receiver waits
// in `delivery`, a socket nobody listens on is removed. False when the post
// is too large for any receiver.
bool sendToEachReceiver(const NotificationFolder& folder,
                        const FolderListing& dir, Delivery& delivery) {
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view file = entry->d_name;
    struct stat info {};
    if (!file.ends_with(kSocketSuffix) ||
        fstatat(folder.fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode)) {
      continue;
    }
    const int fd = socketAt(folder.fd, file, /*bound=*/false);
    const int error = fd < 0 ? errno : sendOnce(fd, delivery.datagram);
    if (error == EAGAIN) {
      delivery.waiting.push_back({std::string(file), fd});
      continue;  // keeps its socket
    }
    if (fd >= 0) {
      close(fd);
    }
    if (error == 0) {
      ++delivery.sent;
    } else if (error == EMSGSIZE) {
      return false;
    } else if (error == ECONNREFUSED) {
      unlinkat(folder.fd, entry->d_name, 0);  // nobody listens there any more
    } else {
      delivery.miss(std::string(file), error);
    }
  }
  return true;
}

// Waits for the full receivers together, up to one deadline however many
// there are, sending to each as it has room; those still full then are
// missed.
void sendToFullReceivers(Delivery& delivery) {
  const auto deadline = std::chrono::steady_clock::now() + kFullReceiverWait;
  while (!delivery.waiting.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    std::vector<pollfd> polled;
    for (const Delivery::Waiting& receiver : delivery.waiting) {
      polled.push_back(pollfd{receiver.fd, POLLOUT, 0});
    }
    if (poll(polled.data(), polled.size(), static_cast<int>(left.count()) + 1) <
            0 &&
        errno != EINTR) {
      break;
    }
    std::vector<Delivery::Waiting> still;
    for (std::size_t i = 0; i < delivery.waiting.size(); ++i) {
      const Delivery::Waiting& receiver = delivery.waiting[i];
      const int error = polled[i].revents == 0
                            ? EAGAIN
                            : sendOnce(receiver.fd, delivery.datagram);
      if (error == EAGAIN) {
        still.push_back(receiver);
        continue;
      }
      if (error == 0) {
        ++delivery.sent;
      } else {
        delivery.miss(receiver.file, error);
      }
      close(receiver.fd);
    }
    delivery.waiting = std::move(still);
  }
  for (const Delivery::Waiting& receiver : delivery.waiting) {
    delivery.miss(receiver.file, ETIMEDOUT);
    close(receiver.fd);
  }
  delivery.waiting.clear();
}

}  // namespace

bool postDistributedNotification(const std::string& name,
                                 std::optional<std::string_view> object,
                                 std::string* problem, int* delivered) {
  if (delivered != nullptr) {
    *delivered = 0;
  }
  NotificationFolder folder;
  if (!openNotificationFolder(folder, problem)) {
    return false;
  }
  Delivery delivery;
  delivery.datagram = name;
  if (object) {
    delivery.datagram += '\0';
    delivery.datagram += *object;
  }
  const FolderListing dir = listNotificationFolder(folder);
  if (!dir) {
    report(problem, describeError("cannot list " + folder.path, errno));
    return false;
  }
  if (!sendToEachReceiver(folder, dir, delivery)) {
    for (const Delivery::Waiting& receiver : delivery.waiting) {
      close(receiver.fd);
    }
    report(problem, "the notification is too large to post");
    return false;
  }
  sendToFullReceivers(delivery);
  if (delivered != nullptr) {
    *delivered = delivery.sent;
  }
  if (!delivery.missed.empty()) {
    std::string reason = "not delivered to";
    for (const std::string& receiver : delivery.missed) {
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
  if (!isMainThread()) {
    return;
  }
  Registrations& state = registrations();
  Registration entry;
  entry.id = state.nextId++;
  entry.observer = observer;
  entry.name = name;
  entry.action = std::move(action);
  bindRegistration(entry);
  state.entries.push_back(std::move(entry));
  addUpkeepStep("distributed notification subscriptions", restoreRegistrations);
}

void DistributedNotificationCenter::removeObserver(const void* observer) {
  linux_backend::Registrations& state = linux_backend::registrations();
  std::erase_if(state.entries, [observer](linux_backend::Registration& entry) {
    if (entry.observer != observer) {
      return false;
    }
    linux_backend::unbindRegistration(entry);
    return true;
  });
  if (state.entries.empty()) {
    state.folder.reset();
  }
}

}  // namespace platform
