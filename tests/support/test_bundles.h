// Real folders, bundles and processes for the integration and end-to-end
// tests. Everything is made under a fresh temporary folder and removed again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A temporary folder, removed with all it holds when this goes, after every
// process that runs from it has been ended: a test that fails half-way
// leaves nothing running.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes <bundle>/Contents/Info.plist (XML, or binary) with these keys.
void writeInfoPlist(const std::string& bundle, const std::string& bundleId,
                    const std::string& executable, bool binary = false);

// Makes the bundle folder with its Info.plist and a copy of `program` as
// Contents/MacOS/<executable>. Gives the path of the copied executable.
std::string makeBundle(const std::string& bundle, const std::string& bundleId,
                       const std::string& program,
                       const std::string& executable = "App");

void copyFile(const std::string& from, const std::string& to, mode_t mode);
// Copies `program` into `folder`, which is opened to every user, so that a
// test can run it as another user whatever folder the checkout lies in.
// Gives the copy's path.
std::string copyForAnyUser(const std::string& program,
                           const std::string& folder);
void copyTree(const std::string& from, const std::string& to);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// What in `output` a terminal would act on or take for a line break of the
// text's own: a control character other than the line break, a C1 control,
// or a byte that is not well-formed UTF-8; empty when there is none.
std::string unreadableIn(const std::string& output);
bool exists(const std::string& path);
void makeFolders(const std::string& path);
std::string realPath(const std::string& path);

// Starts `argv` as a child of the test with `environment` added to its own;
// it is killed when the test process ends, if it still runs then.
pid_t spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& environment = {});
// Kills with SIGKILL and reaps a child of the test.
void killAndReap(pid_t pid);
// The exit status of a child, or -1 when it was not over within `timeout`.
int waitForExit(pid_t pid, std::chrono::milliseconds timeout);
// Runs `argv` to its end and gives its standard output, and its exit status
// in `exitStatus` when given.
std::string runAndCapture(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {},
                          int* exitStatus = nullptr);

// The parent pid and the state letter of a process, from /proc.
pid_t parentOf(pid_t pid);
bool isAlive(pid_t pid);
// The pids of this user's processes whose executable lies under `folder`,
// but for the backend's file-reading processes, which share the executable
// of the process that started them.
std::vector<pid_t> processesUnder(const std::string& folder);
// Kills every process that runs from under `folder` and waits until none
// does (a child of the test stays a zombie until it is reaped).
void endProcessesUnder(const std::string& folder);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout);

}  // namespace testing_support
