// The parts of the seam that are one system call or two on Linux: files, the
// group container, the program's own bundle, the clock, the application
// object and the process exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/linux/bundles.h"
#include "platform/linux/home_folder.h"
#include "platform/posix/checked_open.h"
#include "platform/posix/posix_values.h"
#include "platform/posix/system_calls.h"

namespace platform {
namespace {

constexpr char kGroupContainers[] = "Library/Group Containers";

Error posixError(int code, const std::string& what) {
  return Error{"NSPOSIXErrorDomain", code, posix::describeError(what, code)};
}

}  // namespace

std::optional<Data> Data::dataWithContentsOfURL(const FileURL& url,
                                                DataReadingOptions /*options*/,
                                                Error* error,
                                                std::size_t maxLength) {
  const std::string path = url.path();
  auto fail = [&](int code) -> std::optional<Data> {
    if (error != nullptr) {
      *error = posixError(code, path);
    }
    return std::nullopt;
  };
  const posix::CheckedFile file = posix::openRegularFile(path, maxLength);
  if (file.error != 0) {
    return fail(file.error);
  }
  const int fd = file.fd;
  int problem = 0;
  std::string bytes;
  bytes.reserve(file.size);
  char chunk[16384];
  for (;;) {
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      problem = errno;
      break;
    }
    if (count == 0) {
      break;
    }
    // The file may grow while it is read; the limit holds all the same.
    if (static_cast<std::size_t>(count) > maxLength - bytes.size()) {
      problem = EFBIG;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  close(fd);
  if (problem != 0) {
    return fail(problem);
  }
  return posix::makeData(std::move(bytes));
}

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::optional<FileURL>
FileManager::containerURLForSecurityApplicationGroupIdentifier(
    const std::string& groupId) const {
  if (groupId.empty() || groupId == "." || groupId == ".." ||
      groupId.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  const std::optional<std::string> home = linux_backend::homeFolder();
  if (!home) {
    return std::nullopt;
  }
  return FileURL::fileURLWithPath(*home)
      .URLByAppendingPathComponent(kGroupContainers)
      .URLByAppendingPathComponent(groupId);
}

Bundle Bundle::mainBundle() { return Bundle(); }

FileURL Bundle::bundleURL() const {
  // The kernel's link is already the real path of the running executable.
  const std::optional<std::string> link =
      posix::readLink(AT_FDCWD, "/proc/self/exe");
  if (!link) {
    return FileURL::fileURLWithPath("/");
  }
  const std::string& exe = *link;
  if (const auto bundle = linux_backend::bundleOfExecutable(exe)) {
    return FileURL::fileURLWithPath(*bundle);
  }
  FileURL folder = FileURL::fileURLWithPath(exe);
  folder.removeLastPathComponent();
  return folder;
}

Date Date::date() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Date(static_cast<double>(now.tv_sec) +
              static_cast<double>(now.tv_nsec) / 1e9);
}

Application& Application::sharedApplication() {
  static Application application;
  return application;
}

bool Application::setActivationPolicy(ApplicationActivationPolicy /*policy*/) {
  // Linux has no Dock or menu bar to leave: a process without a window is
  // already background-only, so every policy is accepted as it stands.
  return true;
}

void exit(int status) { std::exit(status); }

}  // namespace platform
