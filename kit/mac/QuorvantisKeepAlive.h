// The keep-alive kit for a main application on macOS, in Objective-C and,
// through module.modulemap beside this header, in Swift:
//
//   import QuorvantisKeepAlive
//   let keepAlive = try KeepAlive()          // this application's own bundle
//   try keepAlive.enable()                   // flag TRUE, login item on
//   try keepAlive.pause()                    // flag FALSE, agents end
//   try keepAlive.disable()                  // flag FALSE, login item off, end
//   let status = keepAlive.status            // how it all stands
//
// The identifiers (group, quit name, the agent's identifier) are read from
// the agent embedded in Contents/Library/LoginItems, as its build wrote
// them. Every method is synchronous; call it off the main thread if a slow
// disk must not hold the interface.
#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

// The domain of the kit's errors; the description says what went wrong and
// NSLocalizedRecoverySuggestionErrorKey what to do about it.
extern NSErrorDomain const QVKeepAliveErrorDomain;

typedef NS_ENUM(NSInteger, QVKeepAliveErrorCode) {
  // The embedded agent is missing, or was built for another application.
  QVKeepAliveErrorAgentNotUsable = 1,
  // A step failed: the flag file, the login item or the broadcast.
  QVKeepAliveErrorStepFailed = 2,
} NS_SWIFT_NAME(KeepAliveErrorCode);

typedef NS_ENUM(NSInteger, QVLoginItemState) {
  QVLoginItemStateEnabled = 0,
  QVLoginItemStateNotRegistered = 1,
  QVLoginItemStateRequiresApproval = 2,
  QVLoginItemStateNotFound = 3,
} NS_SWIFT_NAME(LoginItemState);

NS_SWIFT_NAME(KeepAliveStatus)
@interface QVKeepAliveStatus : NSObject
// Whether the agent reads its flag as on, and why it reads as it does.
@property(readonly) BOOL flagOn;
@property(readonly, copy) NSString* flagReason;
@property(readonly, copy, nullable) NSString* flagPath;
@property(readonly) QVLoginItemState loginItem;
@property(readonly, copy) NSString* loginItemDetail;
// The first running agent and main application, 0 when none runs.
@property(readonly) pid_t agentProcessIdentifier;
@property(readonly) pid_t mainAppProcessIdentifier;
@end

NS_SWIFT_NAME(KeepAlive)
@interface QVKeepAlive : NSObject
// The keep-alive of this application (its main bundle). Fails when no agent
// built for it is embedded.
- (nullable instancetype)initAndReturnError:(NSError**)error;
// The keep-alive of the application bundle at `applicationURL`; the login
// item can be changed only from inside that application.
- (nullable instancetype)initWithApplicationURL:(NSURL*)applicationURL
                                          error:(NSError**)error;
- (instancetype)init NS_UNAVAILABLE;

// Writes the flag TRUE, then registers the agent as a login item, which
// starts it now. When the user must approve the login item first, this
// succeeds and status.loginItem says QVLoginItemStateRequiresApproval.
- (BOOL)enableAndReturnError:(NSError**)error;
// Writes the flag FALSE, then ends every agent; the login item stays.
- (BOOL)pauseAndReturnError:(NSError**)error;
// Writes the flag FALSE, unregisters the login item, then ends every agent.
- (BOOL)disableAndReturnError:(NSError**)error;
@property(readonly) QVKeepAliveStatus* status;

// Opens System Settings at Login Items, where the user approves the agent.
+ (void)openLoginItemsSettings;
@end

NS_ASSUME_NONNULL_END
