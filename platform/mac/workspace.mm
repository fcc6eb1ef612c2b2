// Opening applications through NSWorkspace.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/mac/internal.h"
#include "platform/macos_services.h"

namespace platform {

WorkspaceOpenConfiguration::WorkspaceOpenConfiguration()
    : impl_(std::make_unique<Impl>(
          Impl{[[NSWorkspaceOpenConfiguration alloc] init]})) {}

WorkspaceOpenConfiguration::~WorkspaceOpenConfiguration() = default;

void WorkspaceOpenConfiguration::setActivates(bool activates) {
  impl_->configuration.activates = activates ? YES : NO;
}

bool WorkspaceOpenConfiguration::activates() const {
  return impl_->configuration.activates;
}

Workspace& Workspace::sharedWorkspace() {
  static Workspace workspace;
  return workspace;
}

void Workspace::openApplicationAtURL(
    const FileURL& url, const WorkspaceOpenConfiguration& configuration,
    OpenApplicationCompletion completion) {
  @autoreleasepool {
    // The block owns its copy of the completion, and nothing else of the
    // caller; the workspace keeps the block until it has called it, on a
    // queue of its own choosing.
    [[NSWorkspace sharedWorkspace]
        openApplicationAtURL:url.impl().url
               configuration:configuration.impl().configuration
           completionHandler:^(NSRunningApplication* application,
                               NSError* error) {
             if (!completion) {
               return;
             }
             std::optional<RunningApplication> launched;
             if (application != nil) {
               launched.emplace(
                   std::make_shared<const RunningApplication::Impl>(
                       RunningApplication::Impl{application}));
             }
             std::optional<Error> failure;
             if (error != nil) {
               failure = mac::toError(error);
             }
             completion(std::move(launched), std::move(failure));
           }];
  }
}

namespace {

// The tokens NSNotificationCenter gave, by the number handed to the caller.
std::map<std::uint64_t, id>& workspaceObservers() {
  static std::map<std::uint64_t, id> observers;
  return observers;
}

}  // namespace

std::uint64_t Workspace::addNotificationObserver(const std::string& name,
                                                 std::function<void()> block) {
  @autoreleasepool {
    static std::uint64_t next = 0;
    // The main queue, so that the block runs on the main thread as the
    // agent's other callbacks do.
    id token = [NSWorkspace.sharedWorkspace.notificationCenter
        addObserverForName:mac::toNSString(name)
                    object:nil
                     queue:NSOperationQueue.mainQueue
                usingBlock:^(NSNotification*) {
                  if (block) {
                    block();
                  }
                }];
    workspaceObservers().emplace(++next, token);
    return next;
  }
}

void Workspace::removeNotificationObserver(std::uint64_t token) {
  const auto found = workspaceObservers().find(token);
  if (found == workspaceObservers().end()) {
    return;
  }
  [NSWorkspace.sharedWorkspace.notificationCenter removeObserver:found->second];
  workspaceObservers().erase(found);
}

}  // namespace platform
