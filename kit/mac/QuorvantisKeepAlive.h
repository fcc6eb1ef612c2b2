// The keep-alive kit for a main application on macOS, in Objective-C and,
// through module.modulemap beside this header, in Swift:
//
//   import QuorvantisKeepAlive
//   let keepAlive = try KeepAlive()          // this application's own bundle
//   try keepAlive.resume()                   // at start: as the user left it
//   let now = try keepAlive.enable()         // the user's switch: on
//   try keepAlive.pause()                    // flag FALSE, agents end
//   try keepAlive.disable()                  // the user's switch: off
//   try keepAlive.pauseUnlessSessionEnds()   // while terminating
//   let status = keepAlive.status            // how it all stands
//
// The identifiers (group, quit name, the agent's identifier) are read from
// the agent embedded in Contents/Library/LoginItems, as its build wrote
// them. Every method is synchronous; call it off the main thread if a slow
// disk must not hold the interface (pause waits until every agent has
// ended, at most 5 seconds).
#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

// The domain of the kit's errors. Each has a description, what to do about
// it under NSLocalizedRecoverySuggestionErrorKey, and the system's own error
// (SMAppService's, NSWorkspace's) under NSUnderlyingErrorKey when there is
// one.
extern NSErrorDomain const QVKeepAliveErrorDomain;

// One code per cause. In Swift, `catch KeepAliveError.loginItemRefused`.
typedef NS_ERROR_ENUM(QVKeepAliveErrorDomain, QVKeepAliveErrorCode){
    // No agent built for this application is embedded in it.
    QVKeepAliveErrorNoUsableAgent = 1,
    // The system gives no container for the agent's application group:
    // this application's entitlements lack it.
    QVKeepAliveErrorNoGroupContainer = 2,
    // The flag file cannot be written, or something else lies at its path.
    QVKeepAliveErrorFlagFileUnusable = 3,
    // This process cannot change the login item: it does not run from
    // inside the application that owns it.
    QVKeepAliveErrorLoginItemOutOfReach = 4,
    // The system refused to register, remove or start the login item.
    QVKeepAliveErrorLoginItemRefused = 5,
    // The graceful quit did not end every agent.
    QVKeepAliveErrorBroadcastFailed = 6,
    // Another keep-alive operation of this application did not finish.
    QVKeepAliveErrorBusy = 7,
} NS_SWIFT_NAME(KeepAliveError);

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
// Whether the user chose keep-alive: the login item is registered (enabled,
// or waiting for approval).
@property(readonly, getter=isChosen) BOOL chosen;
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

// What the user's switch calls to turn keep-alive on. Writes the flag TRUE,
// then registers the agent as a login item, which starts it now. Gives how
// it all stands then: when the user must approve the login item first,
// loginItem says QVLoginItemStateRequiresApproval.
- (nullable QVKeepAliveStatus*)enableAndReturnError:(NSError**)error;
// What the application calls at each start. When the login item is
// registered (the user's choice), writes the flag TRUE and makes sure an
// agent runs (none is started while it waits for approval); otherwise
// changes nothing. Never registers, never opens System Settings.
- (nullable QVKeepAliveStatus*)resumeAndReturnError:(NSError**)error;
// Writes the flag FALSE, then ends every agent (posting the graceful quit
// until none runs, at most 5 seconds); the login item stays.
- (BOOL)pauseAndReturnError:(NSError**)error;
// What the user's switch calls to turn keep-alive off: writes the flag
// FALSE, unregisters the login item, then ends every agent.
- (BOOL)disableAndReturnError:(NSError**)error;
@property(readonly) QVKeepAliveStatus* status;

// Whether the application terminates because the session ends (log out,
// restart, shut down): the quit Apple event being handled gives that as its
// reason (kAEQuitReason), or the workspace has announced a power off
// (NSWorkspaceWillPowerOffNotification). Ask it from
// applicationShouldTerminate: or applicationWillTerminate:.
@property(class, readonly) BOOL sessionIsEnding;
// The one call an application makes while it terminates: pauses when the
// user quits; when the session ends, changes nothing, so that the agent the
// login item starts at the next login opens the application again.
- (BOOL)pauseUnlessSessionEndsAndReturnError:(NSError**)error;

// Opens System Settings at Login Items, where the user approves the agent.
+ (void)openLoginItemsSettings;
@end

NS_ASSUME_NONNULL_END
