// The keep-alive kit on macOS: the login item is the agent's SMAppService,
// the flag lies in the container Foundation gives for the group, and the
// graceful quit goes through the distributed notification center, delivered
// at once (the agent is never the active application).
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "kit/keepalive.h"
#include "kit/keepalive_platform.h"
#include "platform/mac/internal.h"

namespace keepalive::system {
namespace {

using platform::mac::fromNSString;
using platform::mac::toNSString;

SMAppService* serviceOf(const Agent& agent) {
  return
      [SMAppService loginItemServiceWithIdentifier:toNSString(agent.bundleId)];
}

// A step's failure from the system's own error, kept whole beneath it.
StepError stepError(NSError* error, const char* otherwise) {
  if (error == nil) {
    return {otherwise, std::nullopt};
  }
  return {fromNSString(error.localizedDescription),
          SystemError{fromNSString(error.domain),
                      static_cast<long long>(error.code),
                      fromNSString(error.localizedDescription)}};
}

// What a start of the agent that has been given up on still needs.
struct LateStart {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool givenUp = false;
  StepError error;
};

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr),
                                              &free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readInfoStrings(
    const std::string& path) {
  @autoreleasepool {
    NSError* error = nil;
    NSDictionary* dictionary = [NSDictionary
        dictionaryWithContentsOfURL:[NSURL fileURLWithPath:toNSString(path)]
                              error:&error];
    if (dictionary == nil) {
      return std::nullopt;
    }
    std::map<std::string, std::string> strings;
    for (id key in dictionary) {
      id value = [dictionary objectForKey:key];
      if ([key isKindOfClass:[NSString class]] &&
          [value isKindOfClass:[NSString class]]) {
        strings[fromNSString(key)] = fromNSString(value);
      }
    }
    return strings;
  }
}

LoginItemReport loginItemStatus(const Agent& agent) {
  @autoreleasepool {
    switch (serviceOf(agent).status) {
      case SMAppServiceStatusEnabled:
        return {LoginItem::kEnabled, "registered and allowed to run"};
      case SMAppServiceStatusRequiresApproval:
        return {LoginItem::kRequiresApproval,
                "registered; the user must allow it in System Settings"};
      case SMAppServiceStatusNotFound:
        return {LoginItem::kNotFound, "the system finds no login item " +
                                          agent.bundleId +
                                          " in this application"};
      case SMAppServiceStatusNotRegistered:
      default:
        return {LoginItem::kNotRegistered, "not registered"};
    }
  }
}

std::optional<std::string> whyLoginItemIsOutOfReach(
    const Agent&, const std::string& mainApp) {
  // The system ties a login item to the application whose code registers
  // it: this process must run from inside that application's bundle.
  @autoreleasepool {
    const std::string executable =
        realPath(fromNSString(NSBundle.mainBundle.executablePath));
    const std::string bundle = realPath(mainApp);
    for (const char* folder : {"/Contents/MacOS/", "/Contents/Helpers/"}) {
      if (executable.starts_with(bundle + folder)) {
        return std::nullopt;
      }
    }
    return "this program (" + executable + ") does not run from inside " +
           bundle +
           " (Contents/MacOS or Contents/Helpers), and macOS ties a login "
           "item to the application that registers it";
  }
}

StepError registerLoginItem(const Agent& agent) {
  @autoreleasepool {
    SMAppService* service = serviceOf(agent);
    NSError* error = nil;
    if ([service registerAndReturnError:&error] ||
        service.status == SMAppServiceStatusEnabled ||
        service.status == SMAppServiceStatusRequiresApproval) {
      return {};  // registered; the caller reports a pending approval
    }
    return stepError(error, "the system refused the login item");
  }
}

StepError unregisterLoginItem(const Agent& agent) {
  @autoreleasepool {
    SMAppService* service = serviceOf(agent);
    if (service.status == SMAppServiceStatusNotRegistered ||
        service.status == SMAppServiceStatusNotFound) {
      return {};
    }
    NSError* error = nil;
    if ([service unregisterAndReturnError:&error]) {
      return {};
    }
    return stepError(error, "the system did not remove the login item");
  }
}

StepError startAgent(const Agent& agent) {
  if (!keepalive::runningPids(agent.bundleId).empty()) {
    return {};
  }
  @autoreleasepool {
    // The completion may come after the wait is over, when the caller has
    // returned: it holds what it needs itself, and ends an agent that
    // started too late to count.
    auto start = std::make_shared<LateStart>();
    NSWorkspaceOpenConfiguration* configuration =
        [NSWorkspaceOpenConfiguration configuration];
    configuration.activates = NO;
    [NSWorkspace.sharedWorkspace
        openApplicationAtURL:[NSURL
                                 fileURLWithPath:toNSString(agent.bundlePath)]
               configuration:configuration
           completionHandler:^(NSRunningApplication* app, NSError* error) {
             std::lock_guard lock(start->mutex);
             if (start->givenUp) {
               [app terminate];
               return;
             }
             if (app == nil) {
               start->error = stepError(error, "the agent did not start");
             }
             start->finished = true;
             start->done.notify_one();
           }];
    std::unique_lock lock(start->mutex);
    if (!start->done.wait_for(lock, std::chrono::seconds(15),
                              [&] { return start->finished; })) {
      start->givenUp = true;
      return {"the agent did not start within 15 seconds", std::nullopt};
    }
    return start->error;
  }
}

std::string postNotification(const std::string& name,
                             const std::optional<std::string>& object,
                             int* delivered) {
  @autoreleasepool {
    [NSDistributedNotificationCenter.defaultCenter
        postNotificationName:toNSString(name)
                      object:object ? toNSString(*object) : nil
                    userInfo:nil
          deliverImmediately:YES];
    if (delivered != nullptr) {
      *delivered = -1;  // the center tells nothing back
    }
    return {};
  }
}

std::string approvalAdvice() {
  return "the user must allow the login item in System Settings, General, "
         "Login Items (openLoginItemsSettings opens that page)";
}

}  // namespace keepalive::system
