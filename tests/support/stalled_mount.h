// A FUSE mount served by tests/support/stalled_mount.cpp, standing for a
// network mount whose server is dying: the Info.plist of each of its bundles
// is never opened, or answers every look-up only after a delay. The
// processes running from it and the server are ended and the mount detached
// when this goes, which also frees whatever is stuck on it.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/stalled_identifier.h"
#include "tests/support/test_bundles.h"

namespace testing_support {

// A FUSE mount at `path`, served by a test server: the processes running
// from it are ended first (once it is detached, their executables no longer
// show under its path), then the server, and the mount is detached, when
// this goes; which also frees whatever is stuck on it.
class ServedMount {
 public:
  explicit ServedMount(std::string path) : path_(std::move(path)) {
    makeFolders(path_);
  }
  ~ServedMount() {
    for (pid_t pid : processesUnder(path_)) {
      kill(pid, SIGKILL);
    }
    killAndReap(server_);
    umount2(path_.c_str(), MNT_DETACH);
  }
  ServedMount(const ServedMount&) = delete;
  ServedMount& operator=(const ServedMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

 protected:
  // Starts the server with `argv`, then waits for `visible` to show through
  // the mount.
  void serve(const std::vector<std::string>& argv, const std::string& visible) {
    server_ = spawn(argv);
    mounted_ =
        waitUntil([&] { return exists(visible); }, std::chrono::seconds(20));
  }
  pid_t server() const { return server_; }

 private:
  std::string path_;
  pid_t server_ = -1;
  bool mounted_ = false;
};

class StalledMount : public ServedMount {
 public:
  // Mounts at <folder>/mnt `count` bundles, serving a copy of `program` as
  // each bundle's executable; with `slowMilliseconds` 0 their Info.plist
  // never opens, otherwise each look-up of it takes that long (of the
  // executable instead, with `slowExecutable`).
  StalledMount(const std::string& folder, const std::string& server,
               const std::string& program, int count = 1,
               int slowMilliseconds = 0, bool slowExecutable = false)
      : ServedMount(folder + "/mnt") {
    std::vector<std::string> argv = {server, path(), program,
                                     std::to_string(count),
                                     std::to_string(slowMilliseconds)};
    if (slowExecutable) {
      argv.push_back("executable");
    }
    serve(argv, bundle(0));
  }

  std::string bundle(int index) const {
    return path() + "/Stalled" + std::to_string(index) + ".app";
  }
  // Where the server writes the pid of each process stuck opening one of
  // its Info.plist files, one a line.
  std::string stuckOpens() const { return path() + ".stuck-opens"; }
  std::string identifier(int index = 0) const {
    return stalledIdentifier(server(), index);
  }
  std::string executable(int index = 0) const {
    return bundle(index) + "/Contents/MacOS/Stalled";
  }
};

// A FUSE mount served by tests/support/mirror_mount.cpp: the folder
// `source` as it is, read-only, on a volume that never answers a question
// about itself (statfs), as a network mount whose server still serves
// files.
class MirrorMount : public ServedMount {
 public:
  MirrorMount(const std::string& folder, const std::string& server,
              const std::string& source)
      : ServedMount(folder + "/mirror") {
    // Mounted once the first of the source's entries shows through it.
    std::string first;
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
      first = entry.path().filename().string();
      break;
    }
    if (!first.empty()) {
      serve({server, path(), source}, path() + "/" + first);
    }
  }

  // Where the server writes the pid of each process stuck asking statfs.
  std::string stuckAsking() const { return path() + ".stuck-statfs"; }
};

}  // namespace testing_support
