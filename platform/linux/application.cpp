// The application object, the program's own bundle, the group container and
// the process exit, on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/system_calls.h"
#include "platform/linux/bundles.h"
#include "platform/linux/user_folders.h"
#include "platform/macos_services.h"

namespace platform {
namespace {

constexpr char kGroupContainers[] = "Library/Group Containers";

}  // namespace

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
  // One path, made once: the home folder is absolute, and the group's name
  // a single component.
  std::string path;
  path.reserve(home->size() + sizeof kGroupContainers + groupId.size() + 2);
  path.append(*home)
      .append("/")
      .append(kGroupContainers)
      .append("/")
      .append(groupId);
  return FileURL::fileURLWithPath(path);
}

Bundle Bundle::mainBundle() { return Bundle(); }

FileURL Bundle::bundleURL() const {
  // The kernel's link is already the real path of the running executable.
  const std::optional<std::string> link =
      base::readLink(AT_FDCWD, "/proc/self/exe");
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

Application& Application::sharedApplication() {
  static Application application;
  return application;
}

bool Application::setActivationPolicy(ApplicationActivationPolicy /*policy*/) {
  // Linux has no Dock or menu bar to leave: a process without a window is
  // already background-only, so every policy is accepted as it stands.
  return true;
}

void enableSuddenTermination() {
  // Nothing to ask for: the session's end sends SIGTERM, whose default
  // action ends the agent at once, and no quit event waits for an answer.
}

void exit(int status) { std::exit(status); }

}  // namespace platform
