// The Objective-C face of the keep-alive kit: a thin wrapper of the portable
// core, with errors as NSError.
#import "kit/mac/QuorvantisKeepAlive.h"

#import <ServiceManagement/ServiceManagement.h>

#include <memory>
#include <optional>
#include <string>

#include "kit/keepalive.h"
#include "platform/mac/mac_internal.h"

NSErrorDomain const QVKeepAliveErrorDomain = @"QVKeepAliveErrorDomain";

namespace {

using platform::mac::toNSString;

NSError* makeError(QVKeepAliveErrorCode code, const std::string& description,
                   const std::string& advice) {
  return [NSError
      errorWithDomain:QVKeepAliveErrorDomain
                 code:code
             userInfo:@{
               NSLocalizedDescriptionKey : toNSString(description),
               NSLocalizedRecoverySuggestionErrorKey : toNSString(advice)
             }];
}

BOOL finish(const keepalive::Outcome& outcome, NSError** error) {
  if (!outcome.ok && error != nullptr) {
    *error =
        makeError(QVKeepAliveErrorStepFailed, outcome.error, outcome.advice);
  }
  return outcome.ok ? YES : NO;
}

QVLoginItemState toState(keepalive::LoginItem state) {
  switch (state) {
    case keepalive::LoginItem::kEnabled:
      return QVLoginItemStateEnabled;
    case keepalive::LoginItem::kNotRegistered:
      return QVLoginItemStateNotRegistered;
    case keepalive::LoginItem::kRequiresApproval:
      return QVLoginItemStateRequiresApproval;
    case keepalive::LoginItem::kNotFound:
      return QVLoginItemStateNotFound;
  }
  return QVLoginItemStateNotFound;
}

}  // namespace

@implementation QVKeepAliveStatus
- (instancetype)initWithStatus:(const keepalive::Status&)status {
  self = [super init];
  if (self != nil) {
    _flagOn = status.flag.state == agent_flag::State::On;
    _flagReason = toNSString(keepalive::flagReason(status.flag));
    _flagPath = status.flagPath ? toNSString(*status.flagPath) : nil;
    _loginItem = toState(status.loginItem);
    _loginItemDetail = toNSString(status.loginItemDetail);
    _agentProcessIdentifier =
        status.agentPids.empty() ? 0 : status.agentPids.front();
    _mainAppProcessIdentifier =
        status.mainAppPids.empty() ? 0 : status.mainAppPids.front();
  }
  return self;
}
@end

@implementation QVKeepAlive {
  std::unique_ptr<keepalive::KeepAlive> _keepAlive;
}

- (nullable instancetype)initAndReturnError:(NSError**)error {
  return [self initWithApplicationURL:NSBundle.mainBundle.bundleURL
                                error:error];
}

- (nullable instancetype)initWithApplicationURL:(NSURL*)applicationURL
                                          error:(NSError**)error {
  self = [super init];
  if (self != nil) {
    const char* path = applicationURL.path.UTF8String;
    _keepAlive = std::make_unique<keepalive::KeepAlive>(
        path != nullptr ? std::string(path) : std::string());
    if (!_keepAlive->problem().empty()) {
      if (error != nullptr) {
        *error = makeError(QVKeepAliveErrorAgentNotUsable,
                           _keepAlive->problem(), "");
      }
      return nil;
    }
  }
  return self;
}

- (BOOL)enableAndReturnError:(NSError**)error {
  return finish(_keepAlive->enable(), error);
}

- (BOOL)pauseAndReturnError:(NSError**)error {
  return finish(_keepAlive->pause(), error);
}

- (BOOL)disableAndReturnError:(NSError**)error {
  return finish(_keepAlive->disable(), error);
}

- (QVKeepAliveStatus*)status {
  return [[QVKeepAliveStatus alloc] initWithStatus:_keepAlive->status()];
}

+ (void)openLoginItemsSettings {
  [SMAppService openSystemSettingsLoginItems];
}

@end
