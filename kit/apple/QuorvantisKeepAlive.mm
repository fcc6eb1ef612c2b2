// The Objective-C face of the keep-alive kit: a thin wrapper of the portable
// core, with errors as NSError.
#import "kit/apple/include/QuorvantisKeepAlive.h"

#import <AppKit/AppKit.h>
#import <ServiceManagement/ServiceManagement.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "kit/keepalive.h"
#include "kit/status_follower.h"
#include "platform/mac/strings.h"

NSErrorDomain const QVKeepAliveErrorDomain = @"QVKeepAliveErrorDomain";
NSNotificationName const QVKeepAliveStatusDidChangeNotification =
    @"QVKeepAliveStatusDidChangeNotification";
NSString* const QVKeepAliveStatusKey = @"QVKeepAliveStatusKey";

namespace {

using platform::mac::toNSString;

// The numbers are the table's (kit/error_codes.h); kNone never makes an
// error.
QVKeepAliveErrorCode toCode(keepalive::ErrorCode code) {
  return code == keepalive::ErrorCode::kNone
             ? QVKeepAliveErrorNoUsableAgent
             : static_cast<QVKeepAliveErrorCode>(code);
}

NSError* makeError(keepalive::ErrorCode code, const std::string& description,
                   const std::string& advice,
                   const std::optional<keepalive::SystemError>& underlying) {
  NSString* what = toNSString(description);
  NSString* toDo = toNSString(advice);
  NSDictionary* info = @{
    NSLocalizedDescriptionKey : what,
    NSLocalizedRecoverySuggestionErrorKey : toDo
  };
  if (underlying) {
    NSError* cause = [NSError
        errorWithDomain:toNSString(underlying->domain)
                   code:static_cast<NSInteger>(underlying->code)
               userInfo:@{
                 NSLocalizedDescriptionKey : toNSString(underlying->description)
               }];
    info = @{
      NSLocalizedDescriptionKey : what,
      NSLocalizedRecoverySuggestionErrorKey : toDo,
      NSUnderlyingErrorKey : cause
    };
  }
  return [NSError errorWithDomain:QVKeepAliveErrorDomain
                             code:toCode(code)
                         userInfo:info];
}

BOOL finish(const keepalive::Outcome& outcome, NSError** error) {
  if (!outcome.ok && error != nullptr) {
    *error = makeError(outcome.code, outcome.error, outcome.advice,
                       outcome.underlying);
  }
  return outcome.ok ? YES : NO;
}

// A queue that runs one block at a time, in the order added.
NSOperationQueue* makeSerialQueue() {
  NSOperationQueue* serial = [[NSOperationQueue alloc] init];
  serial.maxConcurrentOperationCount = 1;
  return serial;
}

// The asynchronous forms run here, in the order called.
NSOperationQueue* operationQueue() {
  static NSOperationQueue* queue = makeSerialQueue();
  return queue;
}

// Status reads run here, beside the operations: a read never waits behind a
// queued enable. One at a time, so that changes are noticed in order.
NSOperationQueue* statusQueue() {
  static NSOperationQueue* queue = makeSerialQueue();
  return queue;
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
    _on = status.on ? YES : NO;
    _needsUserApproval = status.needsUserApproval ? YES : NO;
    _chosen = status.chosen ? YES : NO;
    _loginItemLost = status.loginItemLost ? YES : NO;
    _installed = status.notInstalled.empty() ? YES : NO;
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
  // Reads the status off the main thread and posts the notice of a change.
  std::unique_ptr<keepalive::StatusFollower> _follower;
  std::atomic<bool> _followsActivation;
  id _activationObserver;  // set once, on the main queue
}

+ (void)initialize {
  if (self != [QVKeepAlive class]) {
    return;
  }
  [NSWorkspace.sharedWorkspace.notificationCenter
      addObserverForName:NSWorkspaceWillPowerOffNotification
                  object:nil
                   queue:nil
              usingBlock:^(NSNotification*) {
                keepalive::sessionEndAnnounced();
              }];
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
        *error = makeError(keepalive::ErrorCode::kNoUsableAgent,
                           _keepAlive->problem(), _keepAlive->advice(),
                           std::nullopt);
      }
      return nil;
    }
    keepalive::KeepAlive* keepAlive = _keepAlive.get();
    __weak QVKeepAlive* weakSelf = self;
    _follower = std::make_unique<keepalive::StatusFollower>(
        // A refresh also ends the agents that run against a login item
        // the user switched off in System Settings.
        [keepAlive] { return keepAlive->refresh(); },
        [weakSelf](const keepalive::Status& changed) {
          QVKeepAliveStatus* status =
              [[QVKeepAliveStatus alloc] initWithStatus:changed];
          [NSOperationQueue.mainQueue addOperationWithBlock:^{
            QVKeepAlive* strongSelf = weakSelf;
            if (strongSelf != nil) {
              [NSNotificationCenter.defaultCenter
                  postNotificationName:QVKeepAliveStatusDidChangeNotification
                                object:strongSelf
                              userInfo:@{QVKeepAliveStatusKey : status}];
            }
          }];
        });
  }
  return self;
}

- (void)dealloc {
  if (_activationObserver != nil) {
    [NSNotificationCenter.defaultCenter removeObserver:_activationObserver];
  }
}

// Reads the status again on the status queue; a change posts the notice.
- (void)refreshStatus {
  [statusQueue() addOperationWithBlock:^{
    self->_follower->refresh();
  }];
}

// From the first request for the status on: the user may change the login
// item in System Settings while the application runs, and comes back to it
// by activating it.
- (void)followActivation {
  if (_followsActivation.exchange(true)) {
    return;
  }
  __weak QVKeepAlive* weakSelf = self;
  [NSOperationQueue.mainQueue addOperationWithBlock:^{
    QVKeepAlive* strongSelf = weakSelf;
    if (strongSelf == nil) {
      return;
    }
    strongSelf->_activationObserver = [NSNotificationCenter.defaultCenter
        addObserverForName:NSApplicationDidBecomeActiveNotification
                    object:nil
                     queue:nil
                usingBlock:^(NSNotification*) {
                  [weakSelf refreshStatus];
                }];
  }];
}

// Runs `operation` through the follower, on the calling thread: the status
// is read before it (when nothing was read yet) and after it, so that its
// change posts a notice of its own, with the state it left. Gives the
// status after it when it succeeded, else nil with `error` set.
- (nullable QVKeepAliveStatus*)
    followed:(keepalive::Outcome (^)(keepalive::KeepAlive& keepAlive))operation
       error:(NSError**)error {
  keepalive::Status after;
  keepalive::KeepAlive& keepAlive = *_keepAlive;
  if (!finish(_follower->perform([&] { return operation(keepAlive); }, &after),
              error)) {
    return nil;
  }
  return [[QVKeepAliveStatus alloc] initWithStatus:after];
}

- (nullable QVKeepAliveStatus*)enableAndReturnError:(NSError**)error {
  return [self
      followed:^(keepalive::KeepAlive& keepAlive) {
        return keepAlive.enable();
      }
         error:error];
}

- (nullable QVKeepAliveStatus*)resumeAndReturnError:(NSError**)error {
  return [self
      followed:^(keepalive::KeepAlive& keepAlive) {
        return keepAlive.resume();
      }
         error:error];
}

- (BOOL)pauseAndReturnError:(NSError**)error {
  return [self
             followed:^(keepalive::KeepAlive& keepAlive) {
               return keepAlive.pause();
             }
                error:error] != nil;
}

- (BOOL)disableAndReturnError:(NSError**)error {
  return [self
             followed:^(keepalive::KeepAlive& keepAlive) {
               return keepAlive.disable();
             }
                error:error] != nil;
}

- (QVKeepAliveStatus*)status {
  return [[QVKeepAliveStatus alloc] initWithStatus:_keepAlive->status()];
}

- (nullable QVKeepAliveStatus*)currentStatus {
  [self followActivation];
  const std::optional<keepalive::Status> last = _follower->current();
  if (!last) {
    [self refreshStatus];
    return nil;
  }
  return [[QVKeepAliveStatus alloc] initWithStatus:*last];
}

+ (BOOL)sessionIsEnding {
  return keepalive::sessionEnds(false) ? YES : NO;
}

- (BOOL)pauseUnlessSessionEndsAndReturnError:(NSError**)error {
  const bool sessionEnds = keepalive::sessionEnds(true);
  return [self
             followed:^(keepalive::KeepAlive& keepAlive) {
               return keepAlive.pauseUnless(sessionEnds);
             }
                error:error] != nil;
}

// Runs `operation` on the kit's queue, then `handler` on the main queue with
// the status afterwards (when `wantsStatus` and it succeeded) or its error.
- (void)perform:
            (keepalive::Outcome (^)(keepalive::KeepAlive& keepAlive))operation
          wantsStatus:(BOOL)wantsStatus
    completionHandler:(void (^)(QVKeepAliveStatus* _Nullable status,
                                NSError* _Nullable error))handler {
  [operationQueue() addOperationWithBlock:^{
    NSError* error = nil;
    QVKeepAliveStatus* status = [self followed:operation error:&error];
    if (!wantsStatus) {
      status = nil;
    }
    [NSOperationQueue.mainQueue addOperationWithBlock:^{
      handler(status, error);
    }];
  }];
}

// The same, for an operation that answers with its error alone.
- (void)perform:
            (keepalive::Outcome (^)(keepalive::KeepAlive& keepAlive))operation
    errorHandler:(void (^)(NSError* _Nullable error))handler {
  [self perform:operation
            wantsStatus:NO
      completionHandler:^(QVKeepAliveStatus*, NSError* error) {
        handler(error);
      }];
}

- (void)pauseUnlessSessionEndsWithCompletionHandler:
    (void (^)(NSError* _Nullable error))completionHandler {
  // Only now, on the thread handling the quit, is its Apple event there.
  const bool sessionEnds = keepalive::sessionEnds(true);
  [self
           perform:^(keepalive::KeepAlive& keepAlive) {
             return keepAlive.pauseUnless(sessionEnds);
           }
      errorHandler:completionHandler];
}

- (void)pauseWithCompletionHandler:
    (void (^)(NSError* _Nullable error))completionHandler {
  [self
           perform:^(keepalive::KeepAlive& keepAlive) {
             return keepAlive.pause();
           }
      errorHandler:completionHandler];
}

- (void)disableWithCompletionHandler:
    (void (^)(NSError* _Nullable error))completionHandler {
  [self
           perform:^(keepalive::KeepAlive& keepAlive) {
             return keepAlive.disable();
           }
      errorHandler:completionHandler];
}

- (void)enableWithCompletionHandler:
    (void (^)(QVKeepAliveStatus* _Nullable status,
              NSError* _Nullable error))completionHandler {
  [self
                perform:^(keepalive::KeepAlive& keepAlive) {
                  return keepAlive.enable();
                }
            wantsStatus:YES
      completionHandler:completionHandler];
}

- (void)resumeWithCompletionHandler:
    (void (^)(QVKeepAliveStatus* _Nullable status,
              NSError* _Nullable error))completionHandler {
  [self
                perform:^(keepalive::KeepAlive& keepAlive) {
                  return keepAlive.resume();
                }
            wantsStatus:YES
      completionHandler:completionHandler];
}

- (void)fetchStatusWithCompletionHandler:
    (void (^)(QVKeepAliveStatus* status))completionHandler {
  [self followActivation];
  [statusQueue() addOperationWithBlock:^{
    QVKeepAliveStatus* status =
        [[QVKeepAliveStatus alloc] initWithStatus:self->_follower->refresh()];
    [NSOperationQueue.mainQueue addOperationWithBlock:^{
      completionHandler(status);
    }];
  }];
}

+ (void)openLoginItemsSettings {
  [SMAppService openSystemSettingsLoginItems];
}

@end
