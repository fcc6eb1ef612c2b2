// The keep-alive kit for a main application on macOS 13 or later (its
// login item is an SMAppService), in Objective-C and in Swift: through the
// Swift package's module (Package.swift at the checkout's root), or through
// the module map the CMake build puts beside this header
// (kit/apple/module.modulemap):
//
//   import QuorvantisKeepAlive
//   let keepAlive = try KeepAlive()          // this application's own bundle
//   try await keepAlive.resume()             // at start: as the user left it
//   let now = try await keepAlive.enable()   // the user's switch: on
//   try await keepAlive.pause()              // flag FALSE, agents end
//   try await keepAlive.disable()            // the user's switch: off
//   let status = await keepAlive.fetchStatus()
//
// and in applicationShouldTerminate(_:), return .terminateLater after
//   keepAlive.pauseUnlessSessionEnds { _ in
//     NSApp.reply(toApplicationShouldTerminate: true) }
// (Swift sees only this completion-handler form: an `await` there would run
// in a Task after the delegate has returned, when the quit Apple event,
// whose reason tells a log out from the user's quit, is gone.)
//
// The identifiers (group, quit name, the agent's identifier) are read from
// the agent embedded in Contents/Library/LoginItems, as its build wrote
// them.
//
// Threads. Every method may be called on any thread, the main one included:
// the kit follows the agents' processes through the kernel, never through
// AppKit's list of running applications, which only the main run loop
// refreshes. The synchronous forms block the calling thread (pause and
// disable until every agent has ended, at most 5 seconds; enable and resume
// until the agent has started, at most 15 seconds). The asynchronous forms
// return at once, run the operation on a queue of the kit's own, one at a
// time in the order they were called, and call their completion handler on
// the main queue. A QVKeepAlive and a QVKeepAliveStatus may be shared
// between threads: a status never changes after it is made, and what a
// keep-alive keeps of the last status it read is its own to guard.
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
    // The application runs from a read-only volume (a disk image, or a copy
    // the system translocated because it was opened where it was
    // downloaded): it registers nothing until it is moved to the
    // Applications folder and opened from there.
    QVKeepAliveErrorApplicationNotInstalled = 8,
} NS_SWIFT_NAME(KeepAliveError);

typedef NS_ENUM(NSInteger, QVLoginItemState) {
  QVLoginItemStateEnabled = 0,
  QVLoginItemStateNotRegistered = 1,
  QVLoginItemStateRequiresApproval = 2,
  QVLoginItemStateNotFound = 3,
} NS_SWIFT_NAME(LoginItemState);

// How everything stands at one moment: an immutable value.
NS_SWIFT_NAME(KeepAliveStatus)
NS_SWIFT_SENDABLE
API_AVAILABLE(macos(13.0))
@interface QVKeepAliveStatus : NSObject
// Whether the agent reads its flag as on, and why it reads as it does.
@property(readonly) BOOL flagOn;
@property(readonly, copy) NSString* flagReason;
@property(readonly, copy, nullable) NSString* flagPath;
@property(readonly) QVLoginItemState loginItem;
@property(readonly, copy) NSString* loginItemDetail;
// What a switch shows: the flag says TRUE and the login item is enabled.
// Bind a settings switch to this: a login item the user turned off in
// System Settings is registered still, but not on.
@property(readonly, getter=isOn) BOOL on;
// The login item is registered and waits for the user to allow it in
// System Settings, General, Login Items (Login Items & Extensions from
// macOS 15 on; openLoginItemsSettings opens it).
// ServiceManagement reports an item the user turned off there the same
// way; the hint to allow it holds for both, and isOn is NO for both.
@property(readonly) BOOL needsUserApproval;
// Whether keep-alive is chosen, as the command line reports it: the login
// item is registered (enabled, or waiting for approval, or turned off in
// System Settings, which ServiceManagement does not tell apart).
@property(readonly, getter=isChosen) BOOL chosen;
// The system lost the login item the user chose (the application moved, or
// the login items were reset) while the flag still says TRUE: resume
// registers it again.
@property(readonly, getter=isLoginItemLost) BOOL loginItemLost;
// This copy of the application is installed: it does not run from a
// read-only volume (a disk image, a translocated copy), where enable fails
// and resume changes nothing.
@property(readonly, getter=isInstalled) BOOL installed;
// The first running agent and main application, 0 when none runs.
@property(readonly) pid_t agentProcessIdentifier;
@property(readonly) pid_t mainAppProcessIdentifier;
@end

// Posted on the main queue, with the keep-alive as its object, when its
// status changed: after an operation of this keep-alive that changed
// something, and when the application becomes active (the user may have
// visited System Settings) once anything asked for the status
// (currentStatus, fetchStatus). The new status is under
// QVKeepAliveStatusKey. A status that did not change posts nothing.
extern NSNotificationName const
    QVKeepAliveStatusDidChangeNotification NS_SWIFT_NAME(KeepAlive.statusDidChangeNotification) API_AVAILABLE(macos(13.0));
extern NSString* const QVKeepAliveStatusKey NS_SWIFT_NAME(KeepAlive.statusKey) API_AVAILABLE(macos(13.0));

NS_SWIFT_NAME(KeepAlive)
NS_SWIFT_SENDABLE
API_AVAILABLE(macos(13.0))
@interface QVKeepAlive : NSObject
// The keep-alive of this application (its main bundle). Fails when no agent
// built for it is embedded.
- (nullable instancetype)initAndReturnError:(NSError**)error;
// The keep-alive of the application bundle at `applicationURL`; the login
// item can be changed only from inside that application.
- (nullable instancetype)initWithApplicationURL:(NSURL*)applicationURL
                                          error:(NSError**)error;
- (instancetype)init NS_UNAVAILABLE;
+ (instancetype)new NS_UNAVAILABLE;

// What the user's switch calls to turn keep-alive on. Writes the flag TRUE,
// then registers the agent as a login item, which starts it now. Gives how
// it all stands then: when the user must approve the login item first,
// loginItem says QVLoginItemStateRequiresApproval.
- (nullable QVKeepAliveStatus*)enableAndReturnError:(NSError**)error;
// What the application calls at each start. When the login item is
// registered (the user's choice), writes the flag TRUE and makes sure an
// agent runs (none is started while it waits for approval); when the
// system lost it while the flag says TRUE, registers it again; otherwise
// changes nothing. Never opens System Settings.
- (nullable QVKeepAliveStatus*)resumeAndReturnError:(NSError**)error;
// Writes the flag FALSE, then ends every agent (posting the graceful quit
// until none runs, at most 5 seconds); the login item stays.
- (BOOL)pauseAndReturnError:(NSError**)error;
// What the user's switch calls to turn keep-alive off: writes the flag
// FALSE, unregisters the login item, then ends every agent.
- (BOOL)disableAndReturnError:(NSError**)error;
// How it all stands now, read on the calling thread (a ServiceManagement
// query and a scan of the user's processes: off the main thread, prefer
// fetchStatus or currentStatus).
@property(readonly) QVKeepAliveStatus* status;
// The status last read, at once and never blocking; nil before the first
// read, which this starts (the notice then brings it). Asking for it
// starts following the application's activation.
@property(readonly, nullable) QVKeepAliveStatus* currentStatus;

// Whether the application terminates because the session ends (log out,
// restart, shut down): the quit Apple event being handled gives that as its
// reason (kAEQuitReason). Without such an event the main thread's quit is
// the application's own (its Quit menu item); another thread, which never
// sees the event, counts a workspace power-off notice of the last minute
// (NSWorkspaceWillPowerOffNotification). Ask it on the main thread, from
// applicationShouldTerminate: (in Swift it is main-actor).
@property(class, readonly) BOOL sessionIsEnding NS_SWIFT_UI_ACTOR;
// The one call an application makes while it terminates: pauses when the
// user quits; when the session ends, changes nothing, so that the agent the
// login item starts at the next login opens the application again. It
// reads the quit's reason once: a power-off notice counts for one quit, so
// that after a cancelled log out the user's next quit pauses. When the
// session ends, it tells the agent (the <main application>.SessionEnds
// broadcast), which then opens nothing while the session closes.
// Objective-C only: Swift sees the completion-handler form alone, which
// never blocks the main thread during a log out.
- (BOOL)pauseUnlessSessionEndsAndReturnError:(NSError**)error
    NS_SWIFT_UNAVAILABLE("blocks the main thread; use "
                         "pauseUnlessSessionEnds(completionHandler:)");

// The asynchronous forms (in Swift, `async`, but for pauseUnlessSessionEnds):
// each reads what it needs of the calling thread at once
// (pauseUnlessSessionEnds, the quit's reason), then runs on the kit's queue
// and calls `completionHandler` on the main queue, which Swift sees as the
// main actor (NS_SWIFT_UI_ACTOR): a handler may touch the user interface. From
// applicationShouldTerminate:, return NSTerminateLater and reply in the
// handler:
//   [keepAlive pauseUnlessSessionEndsWithCompletionHandler:^(NSError* e) {
//     [NSApp replyToApplicationShouldTerminate:YES];
//   }];
//
// pauseUnlessSessionEnds has no `async` form in Swift: it must be called
// while the quit is handled, and an `await` could only come later.
- (void)pauseUnlessSessionEndsWithCompletionHandler:
    (void(NS_SWIFT_UI_ACTOR ^)(NSError* _Nullable error))completionHandler
    NS_SWIFT_DISABLE_ASYNC;
- (void)pauseWithCompletionHandler:
    (void(NS_SWIFT_UI_ACTOR ^)(NSError* _Nullable error))completionHandler;
- (void)disableWithCompletionHandler:
    (void(NS_SWIFT_UI_ACTOR ^)(NSError* _Nullable error))completionHandler;
- (void)enableWithCompletionHandler:
    (void(NS_SWIFT_UI_ACTOR ^)(QVKeepAliveStatus* _Nullable status,
                               NSError* _Nullable error))completionHandler;
- (void)resumeWithCompletionHandler:
    (void(NS_SWIFT_UI_ACTOR ^)(QVKeepAliveStatus* _Nullable status,
                               NSError* _Nullable error))completionHandler;
// Reads the status off the main thread, beside the queued operations (not
// behind them), and hands it to `completionHandler` on the main queue.
// Starts following the application's activation, as currentStatus does.
- (void)fetchStatusWithCompletionHandler:
    (void(NS_SWIFT_UI_ACTOR ^)(QVKeepAliveStatus* status))completionHandler;

// Opens System Settings at Login Items, where the user approves the agent.
+ (void)openLoginItemsSettings;
@end

NS_ASSUME_NONNULL_END
