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
#include <vector>

#include "tests/support/stalled_identifier.h"
#include "tests/support/test_bundles.h"

namespace testing_support {

class StalledMount {
 public:
  // Mounts at <folder>/mnt `count` bundles, serving a copy of `program` as
  // each bundle's executable; with `slowMilliseconds` 0 their Info.plist
  // never opens, otherwise each look-up of it takes that long (of the
  // executable instead, with `slowExecutable`).
  StalledMount(const std::string& folder, const std::string& server,
               const std::string& program, int count = 1,
               int slowMilliseconds = 0, bool slowExecutable = false)
      : path_(folder + "/mnt") {
    makeFolders(path_);
    std::vector<std::string> argv = {server, path_, program,
                                     std::to_string(count),
                                     std::to_string(slowMilliseconds)};
    if (slowExecutable) {
      argv.push_back("executable");
    }
    server_ = spawn(argv);
    mounted_ =
        waitUntil([&] { return exists(bundle(0)); }, std::chrono::seconds(20));
  }
  // Processes running from the mount end first: once it is detached, their
  // executables no longer show under its path.
  ~StalledMount() {
    for (pid_t pid : processesUnder(path_)) {
      kill(pid, SIGKILL);
    }
    killAndReap(server_);
    umount2(path_.c_str(), MNT_DETACH);
  }
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;

  bool mounted() const { return mounted_; }
  std::string bundle(int index) const {
    return path_ + "/Stalled" + std::to_string(index) + ".app";
  }
  // Where the server writes the pid of each process stuck opening one of
  // its Info.plist files, one a line.
  std::string stuckOpens() const { return path_ + ".stuck-opens"; }
  std::string identifier(int index = 0) const {
    return stalledIdentifier(server_, index);
  }
  std::string executable(int index = 0) const {
    return bundle(index) + "/Contents/MacOS/Stalled";
  }

 private:
  std::string path_;
  pid_t server_ = -1;
  bool mounted_ = false;
};

// A FUSE mount served by tests/support/mirror_mount.cpp: the folder
// `source` as it is, read-only, on a volume that never answers a question
// about itself (statfs), as a network mount whose server still serves
// files. Detached, with the server ended, when this goes.
class MirrorMount {
 public:
  MirrorMount(const std::string& folder, const std::string& server,
              const std::string& source)
      : path_(folder + "/mirror") {
    makeFolders(path_);
    // Mounted once the first of the source's entries shows through it.
    std::string first;
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
      first = entry.path().filename().string();
      break;
    }
    server_ = spawn({server, path_, source});
    mounted_ =
        !first.empty() && waitUntil([&] { return exists(path_ + "/" + first); },
                                    std::chrono::seconds(20));
  }
  ~MirrorMount() {
    for (pid_t pid : processesUnder(path_)) {
      kill(pid, SIGKILL);
    }
    killAndReap(server_);
    umount2(path_.c_str(), MNT_DETACH);
  }
  MirrorMount(const MirrorMount&) = delete;
  MirrorMount& operator=(const MirrorMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  // Where the server writes the pid of each process stuck asking statfs.
  std::string stuckAsking() const { return path_ + ".stuck-statfs"; }

 private:
  std::string path_;
  pid_t server_ = -1;
  bool mounted_ = false;
};

}  // namespace testing_support
