// The application object, the program's own bundle, the group container and
// the process exit, on AppKit and Foundation.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/mac/internal.h"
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

Bundle Bundle::mainBundle() { return Bundle(); }

FileURL Bundle::bundleURL() const {
  @autoreleasepool {
    return mac::makeFileURL([NSBundle mainBundle].bundleURL);
  }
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

void enableSuddenTermination() {
  @autoreleasepool {
    [NSProcessInfo.processInfo enableSuddenTermination];
  }
}

void exit(int status) { std::exit(status); }

}  // namespace platform
