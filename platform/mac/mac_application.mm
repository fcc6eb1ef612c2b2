// The application object, running applications, the agent's own bundle, the
// group container and the process exit, on AppKit and Foundation.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mac/mac_internal.h"
#include "platform/macos_services.h"

namespace platform {

Application& Application::sharedApplication() {
  @autoreleasepool {
    // Creates NSApp on first use; the C++ object only stands for it.
    [NSApplication sharedApplication];
  }
  static Application application;
  return application;
}

bool Application::setActivationPolicy(ApplicationActivationPolicy policy) {
  @autoreleasepool {
    NSApplicationActivationPolicy value = NSApplicationActivationPolicyRegular;
    switch (policy) {
      case ApplicationActivationPolicy::Regular:
        value = NSApplicationActivationPolicyRegular;
        break;
      case ApplicationActivationPolicy::Accessory:
        value = NSApplicationActivationPolicyAccessory;
        break;
      case ApplicationActivationPolicy::Prohibited:
        value = NSApplicationActivationPolicyProhibited;
        break;
    }
    return [[NSApplication sharedApplication] setActivationPolicy:value];
  }
}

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

Bundle Bundle::mainBundle() { return Bundle(); }

FileURL Bundle::bundleURL() const {
  @autoreleasepool {
    return mac::makeFileURL([NSBundle mainBundle].bundleURL);
  }
}

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::optional<FileURL>
FileManager::containerURLForSecurityApplicationGroupIdentifier(
    const std::string& groupId) const {
  @autoreleasepool {
    NSURL* container = [[NSFileManager defaultManager]
        containerURLForSecurityApplicationGroupIdentifier:mac::toNSString(
                                                              groupId)];
    if (container == nil) {
      return std::nullopt;
    }
    return mac::makeFileURL(container);
  }
}

void exit(int status) { std::exit(status); }

}  // namespace platform
