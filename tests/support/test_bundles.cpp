#include "tests/support/test_bundles.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <plist/plist.h>

#include "platform/linux/running_applications.h"

extern char** environ;

namespace testing_support {
namespace {

void check(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

std::vector<std::string> environmentWith(
    const std::vector<std::string>& additions) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string current = *entry;
    const std::string key = current.substr(0, current.find('='));
    bool replaced = false;
    for (const std::string& addition : additions) {
      replaced = replaced || addition.substr(0, addition.find('=')) == key;
    }
    if (!replaced) {
      result.push_back(current);
    }
  }
  result.insert(result.end(), additions.begin(), additions.end());
  return result;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
      "/quorvantis-test-XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = realPath(pattern);
}

TempDir::~TempDir() {
  endProcessesUnder(path_);
  // Folders a test closed (mode 000) are opened first, so that all goes.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat* info, int type, FTW*) {
        if (type == FTW_D || type == FTW_DNR) {
          chmod(path, (info->st_mode & 07777) | S_IRWXU);
        }
        return 0;
      },
      16, FTW_PHYS);
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, FTW*) {
        return remove(path);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void writeInfoPlist(const std::string& bundle, const std::string& bundleId,
                    const std::string& executable, bool binary) {
  makeFolders(bundle + "/Contents");
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier",
                      plist_new_string(bundleId.c_str()));
  plist_dict_set_item(root, "CFBundleExecutable",
                      plist_new_string(executable.c_str()));
  plist_dict_set_item(root, "CFBundlePackageType", plist_new_string("APPL"));
  char* bytes = nullptr;
  uint32_t length = 0;
  if (binary) {
    plist_to_bin(root, &bytes, &length);
  } else {
    plist_to_xml(root, &bytes, &length);
  }
  writeFile(bundle + "/Contents/Info.plist", std::string(bytes, length));
  std::free(bytes);
  plist_free(root);
}

std::string makeBundle(const std::string& bundle, const std::string& bundleId,
                       const std::string& program,
                       const std::string& executable) {
  writeInfoPlist(bundle, bundleId, executable);
  makeFolders(bundle + "/Contents/MacOS");
  const std::string target = bundle + "/Contents/MacOS/" + executable;
  copyFile(program, target, 0755);
  return target;
}

void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  check(in.good(), "open " + from);
  {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    check(out.good(), "write " + to);
  }
  check(chmod(to.c_str(), mode) == 0, "chmod " + to);
}

std::string copyForAnyUser(const std::string& program,
                           const std::string& folder) {
  chmod(folder.c_str(), 0755);
  const std::string copy =
      folder + "/" + program.substr(program.rfind('/') + 1);
  copyFile(program, copy, 0755);
  return copy;
}

void copyTree(const std::string& from, const std::string& to) {
  struct stat info {};
  check(lstat(from.c_str(), &info) == 0, "stat " + from);
  if (!S_ISDIR(info.st_mode)) {
    copyFile(from, to, info.st_mode & 07777);
    return;
  }
  makeFolders(to);
  DIR* dir = opendir(from.c_str());
  check(dir != nullptr, "opendir " + from);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      copyTree(from + "/" + name, to + "/" + name);
    }
  }
  closedir(dir);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  check(out.good(), "write " + path);
}

std::string unreadableIn(const std::string& output) {
  for (std::size_t at = 0; at < output.size(); ++at) {
    const auto byte = static_cast<unsigned char>(output[at]);
    const auto next = at + 1 < output.size()
                          ? static_cast<unsigned char>(output[at + 1])
                          : 0u;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F ||
        (byte == 0xC2 && next >= 0x80 && next <= 0x9F) || byte == 0xC0 ||
        byte == 0xC1 || byte >= 0xF5) {
      return "byte " + std::to_string(byte) + " at " + std::to_string(at);
    }
  }
  return {};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

void makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);;
       slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    check(mkdir(prefix.c_str(), 0755) == 0 || errno == EEXIST,
          "mkdir " + prefix);
    if (slash == std::string::npos) {
      return;
    }
  }
}

std::string realPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  check(resolved != nullptr, "realpath " + path);
  std::string result = resolved;
  std::free(resolved);
  return result;
}

namespace {

// The children spawn() started: whatever of them still runs when the test
// process ends is ended with it, so that no child of a failed test keeps
// the test runner's output pipe open.
class Children {
 public:
  ~Children() {
    for (const pid_t pid : pids_) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        killAndReap(pid);
      }
    }
  }
  void add(pid_t pid) { pids_.push_back(pid); }

 private:
  std::vector<pid_t> pids_;
};

Children& children() {
  static Children instance;
  return instance;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& environment) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environmentWith(environment);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr,
                                pointers(args).data(), pointers(env).data());
  errno = error;
  check(error == 0, "spawn " + args[0]);
  children().add(pid);
  return pid;
}

void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const bool over =
      waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!over) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string runAndCapture(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          int* exitStatus) {
  int fds[2];
  check(pipe(fds) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environmentWith(environment);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0].c_str(), &actions, nullptr,
                                pointers(args).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  errno = error;
  check(error == 0, "spawn " + args[0]);
  std::string output;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fds[0], buffer, sizeof buffer)) != 0) {
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exitStatus != nullptr) {
    *exitStatus =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return output;
}

namespace {

// The fields of /proc/<pid>/stat after the command name, starting with the
// state letter; empty when the process is gone. Read through readFile: a
// process reaped between the open and the read fails the read (ESRCH),
// which a stream iterator would throw out of libstdc++'s underflow.
std::string statFields(pid_t pid) {
  const std::string content =
      readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = content.rfind(')');
  return close == std::string::npos || close + 2 >= content.size()
             ? std::string()
             : content.substr(close + 2);
}

}  // namespace

pid_t parentOf(pid_t pid) {
  std::istringstream fields(statFields(pid));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The tasks of `pid` (its threads), the first one among them.
std::vector<std::string> tasksOf(pid_t pid) {
  std::vector<std::string> tasks;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/task", error)) {
    tasks.push_back(task.path().filename().string());
  }
  return tasks;
}

// A process lives while any of its threads does: one whose first thread
// has ended shows that thread as a zombie, and runs on in the others.
bool isAlive(pid_t pid) {
  const std::string fields = statFields(pid);
  if (fields.empty()) {
    return false;
  }
  if (fields[0] != 'Z' && fields[0] != 'X') {
    return true;
  }
  for (const std::string& task : tasksOf(pid)) {
    const std::string stat =
        readFile("/proc/" + std::to_string(pid) + "/task/" + task + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() &&
        stat[close + 2] != 'Z' && stat[close + 2] != 'X') {
      return true;
    }
  }
  return false;
}

// The executable a process runs, read through any of its threads.
std::string executableOf(pid_t pid) {
  std::vector<std::string> links = {"/proc/" + std::to_string(pid) + "/exe"};
  for (const std::string& task : tasksOf(pid)) {
    links.push_back("/proc/" + std::to_string(pid) + "/task/" + task + "/exe");
  }
  for (const std::string& link : links) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0) {
      return std::string(target, static_cast<std::size_t>(length));
    }
  }
  return {};
}

std::vector<pid_t> processesUnder(const std::string& folder) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return found;
  }
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) {
      continue;
    }
    // The backend's helpers are forks of the program, known by their name
    // (one that has ended since gives no name at all); an application being
    // launched changes its name when it execs, after its link. So the name
    // is read before the link.
    const std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (name.empty() ||
        name == std::string(platform::linux_backend::kFileReaderName) + "\n" ||
        name == std::string(platform::linux_backend::kLauncherName) + "\n") {
      continue;
    }
    if (executableOf(pid).starts_with(folder + "/") && isAlive(pid)) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

void endProcessesUnder(const std::string& folder) {
  for (int round = 0; round < 50; ++round) {
    const std::vector<pid_t> running = processesUnder(folder);
    if (running.empty()) {
      return;
    }
    for (const pid_t pid : running) {
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testing_support
