// Running applications, on AppKit.
#import <AppKit/AppKit.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mac/internal.h"
#include "platform/macos_services.h"

namespace platform {

std::vector<RunningApplication>
RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleId) {
  @autoreleasepool {
    NSArray<NSRunningApplication*>* running = [NSRunningApplication
        runningApplicationsWithBundleIdentifier:mac::toNSString(bundleId)];
    std::vector<RunningApplication> apps;
    apps.reserve(running.count);
    for (NSRunningApplication* application in running) {
      apps.emplace_back(std::make_shared<const Impl>(Impl{application}));
    }
    return apps;
  }
}

RunningApplication::RunningApplication(std::shared_ptr<const Impl> impl)
    : impl_(std::move(impl)) {}

bool RunningApplication::activateWithOptions(
    ApplicationActivationOptions options) const {
  @autoreleasepool {
    return [impl_->application
        activateWithOptions:static_cast<NSApplicationActivationOptions>(
                                options)];
  }
}

int RunningApplication::processIdentifier() const {
  return impl_->application.processIdentifier;
}

}  // namespace platform
