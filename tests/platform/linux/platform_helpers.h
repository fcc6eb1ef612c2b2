// Helpers of the integration tests that drive the Linux backend itself:
// running applications by identifier, and opening a bundle and waiting for
// the outcome.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/keepalive.h"
#include "platform/macos_services.h"
#include "tests/support/test_bundles.h"

namespace testing_support {

// Identifiers of this test process alone, so parallel runs never meet.
inline std::string uniqueId(const std::string& name) {
  return "test." + name + ".p" + std::to_string(getpid());
}

// The pids of the applications running with `bundleId`, as the kit counts
// them.
using keepalive::runningPids;

// Opens a bundle and waits for the completion, recording where it ran.
struct OpenResult {
  std::optional<platform::RunningApplication> app;
  std::optional<platform::Error> error;
  bool onCallingThread = true;
};

inline OpenResult openAndWait(const std::string& bundle) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<OpenResult> result;
  const long caller = syscall(SYS_gettid);
  platform::WorkspaceOpenConfiguration configuration;
  configuration.setActivates(true);
  platform::Workspace::sharedWorkspace().openApplicationAtURL(
      platform::FileURL::fileURLWithPath(bundle), configuration,
      [&](std::optional<platform::RunningApplication> app,
          std::optional<platform::Error> error) {
        std::lock_guard lock(mutex);
        result = OpenResult{std::move(app), std::move(error),
                            syscall(SYS_gettid) == caller};
        done.notify_one();
      });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(15),
                            [&] { return result.has_value(); }));
  return result.value_or(OpenResult{});
}

}  // namespace testing_support
