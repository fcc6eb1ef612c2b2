// Opening applications through NSWorkspace.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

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

}  // namespace platform
