// stalled_mount MOUNTPOINT EXECUTABLE [COUNT [SLOW_MS [executable]]]: a FUSE
// file system
// that stands for a network mount whose server is dying. It serves COUNT
// bundles (one by default), /Stalled<i>.app, whose Contents/MacOS/Stalled is
// a copy of EXECUTABLE, so that processes can run from them. Their
// Contents/Info.plist either answers stat but never answers open (SLOW_MS
// absent or 0: whoever opens it waits in the kernel until this server ends,
// and its pid is written to MOUNTPOINT.stuck-opens), or answers every
// look-up and stat only after SLOW_MS milliseconds and then holds an
// ordinary Info.plist with the identifier
// test.stalled<server pid>-<i> (stalledIdentifier), so that the mounts of
// two test runs on one machine never share an application. With
// "executable" last, the Info.plist answers at once and the executable's
// look-ups take SLOW_MS instead: a launch from the mount then takes that
// long, twice over (the launcher resolves the path, then execs it).
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/stalled_identifier.h"
#include "tests/support/stuck_callers.h"

namespace {

std::string program;  // the bytes served as the executable
int bundleCount = 1;
int slowMilliseconds = 0;     // 0: Info.plist never opens
bool slowExecutable = false;  // the executable is slow, not the Info.plist
std::string stuckOpensLog;    // <mount point>.stuck-opens

// What a path names: the root, or a part of bundle `index`.
enum class Kind { kFolder, kInfoPlist, kExecutable };
struct Node {
  Kind kind;
  int index;
};

std::optional<Node> lookUp(std::string_view path) {
  if (path == "/") {
    return Node{Kind::kFolder, -1};
  }
  constexpr std::string_view kPrefix = "/Stalled";
  if (!path.starts_with(kPrefix)) {
    return std::nullopt;
  }
  path.remove_prefix(kPrefix.size());
  const std::size_t digits = path.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) {
    return std::nullopt;
  }
  const int index = std::atoi(std::string(path.substr(0, digits)).c_str());
  path.remove_prefix(digits);
  if (index >= bundleCount) {
    return std::nullopt;
  }
  if (path == ".app" || path == ".app/Contents" ||
      path == ".app/Contents/MacOS") {
    return Node{Kind::kFolder, index};
  }
  if (path == ".app/Contents/Info.plist") {
    return Node{Kind::kInfoPlist, index};
  }
  if (path == ".app/Contents/MacOS/Stalled") {
    return Node{Kind::kExecutable, index};
  }
  return std::nullopt;
}

std::string infoPlist(int index) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         testing_support::stalledIdentifier(getpid(), index) +
         "</string><key>CFBundleExecutable</key><string>Stalled</string>"
         "</dict></plist>\n";
}

void slowDown() {
  std::this_thread::sleep_for(std::chrono::milliseconds(slowMilliseconds));
}

int getattr(const char* path, struct stat* info, fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  const std::optional<Node> node = lookUp(path);
  if (!node) {
    return -ENOENT;
  }
  switch (node->kind) {
    case Kind::kFolder:
      info->st_mode = S_IFDIR | 0755;
      info->st_nlink = 2;
      break;
    case Kind::kInfoPlist:
      if (slowMilliseconds > 0 && !slowExecutable) {
        slowDown();
      }
      info->st_mode = S_IFREG | 0644;
      info->st_nlink = 1;
      info->st_size = static_cast<off_t>(infoPlist(node->index).size());
      break;
    case Kind::kExecutable:
      if (slowExecutable) {
        slowDown();
      }
      info->st_mode = S_IFREG | 0755;
      info->st_nlink = 1;
      info->st_size = static_cast<off_t>(program.size());
      break;
  }
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
            fuse_file_info*, fuse_readdir_flags) {
  const std::optional<Node> node = lookUp(path);
  if (!node || node->kind != Kind::kFolder) {
    return -ENOENT;
  }
  auto add = [&](const std::string& name) {
    fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
  };
  add(".");
  add("..");
  const std::string_view name = path;
  if (name == "/") {
    for (int i = 0; i < bundleCount; ++i) {
      add("Stalled" + std::to_string(i) + ".app");
    }
  } else if (name.ends_with(".app")) {
    add("Contents");
  } else if (name.ends_with("/Contents")) {
    add("Info.plist");
    add("MacOS");
  } else {
    add("Stalled");
  }
  return 0;
}

int open(const char* path, fuse_file_info*) {
  const std::optional<Node> node = lookUp(path);
  if (!node || node->kind == Kind::kFolder) {
    return -ENOENT;
  }
  if (node->kind == Kind::kInfoPlist && slowMilliseconds == 0 &&
      !slowExecutable) {
    // Who is stuck here, for the tests to count: this mount's readers
    // alone, whatever else reads other mounts on the machine.
    testing_support::logStuckCaller(stuckOpensLog);
    for (;;) {
      pause();  // never answers
    }
  }
  return 0;
}

int read(const char* path, char* buffer, size_t size, off_t offset,
         fuse_file_info*) {
  const std::optional<Node> node = lookUp(path);
  if (!node || node->kind == Kind::kFolder) {
    return -EIO;
  }
  const std::string content =
      node->kind == Kind::kExecutable ? program : infoPlist(node->index);
  if (static_cast<std::size_t>(offset) >= content.size()) {
    return 0;
  }
  const std::size_t count =
      std::min(size, content.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, content.data() + offset, count);
  return static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) {
    return 2;
  }
  bundleCount = argc > 3 ? std::atoi(argv[3]) : 1;
  slowMilliseconds = argc > 4 ? std::atoi(argv[4]) : 0;
  slowExecutable = argc > 5 && std::string_view(argv[5]) == "executable";
  stuckOpensLog = std::string(argv[1]) + ".stuck-opens";
  std::ifstream in(argv[2], std::ios::binary);
  program.assign(std::istreambuf_iterator<char>(in), {});
  if (program.empty() || bundleCount < 1) {
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.open = open;
  operations.read = read;
  // Foreground, threads enough for every stuck or slow request to hold one
  // (libfuse runs ten at most by default, and a stuck open beyond them would
  // wait unseen in the kernel), and no caching of attributes, so every
  // look-up and stat reaches this server.
  char* arguments[] = {
      argv[0],
      const_cast<char*>("-f"),
      const_cast<char*>("-o"),
      const_cast<char*>("attr_timeout=0,entry_timeout=0,max_threads=64"),
      argv[1],
      nullptr};
  return fuse_main(5, arguments, &operations, nullptr);
}
