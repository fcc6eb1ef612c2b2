// Our own declarations of the AppKit classes, methods and constants that the
// macOS backend uses, written from their documented contract, for compiling
// the backend in syntax-only mode on Linux. Not a copy of any platform
// header.
#pragma once

#import <Foundation/Foundation.h>

typedef enum : NSInteger {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
} NSApplicationActivationPolicy;

typedef enum : NSUInteger {
  NSApplicationActivateAllWindows = 1 << 0,
} NSApplicationActivationOptions;

@interface NSApplication : NSObject
+ (NSApplication*)sharedApplication;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

@interface NSRunningApplication : NSObject
+ (NSArray<NSRunningApplication*>*)runningApplicationsWithBundleIdentifier:
    (NSString*)bundleIdentifier;
- (BOOL)activateWithOptions:(NSApplicationActivationOptions)options;
- (BOOL)terminate;
@property(readonly) pid_t processIdentifier;
@end

@interface NSWorkspaceOpenConfiguration : NSObject
+ (instancetype)configuration;
@property BOOL activates;
@end

extern "C" NSNotificationName const NSWorkspaceWillPowerOffNotification;
extern "C" NSNotificationName const NSApplicationDidBecomeActiveNotification;

// The reason a quit Apple event gives (its kAEQuitReason attribute), as the
// Apple event registry names the keyword and the reasons of a session's
// end. Four-character codes, spelt out as numbers.
enum : AEKeyword {
  kCoreEventClass = 0x61657674,        // 'aevt'
  kAEQuitApplication = 0x71756974,     // 'quit'
  kAEQuitReason = 0x7768793F,          // 'why?'
  kAELogOut = 0x6C6F676F,              // 'logo'
  kAEReallyLogOut = 0x726C676F,        // 'rlgo'
  kAEShowRestartDialog = 0x72727374,   // 'rrst'
  kAEShowShutdownDialog = 0x7273646E,  // 'rsdn'
  kAERestart = 0x72657374,             // 'rest'
  kAEShutDown = 0x73687574,            // 'shut'
};

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, strong) NSNotificationCenter* notificationCenter;
- (void)openApplicationAtURL:(NSURL*)applicationURL
               configuration:(NSWorkspaceOpenConfiguration*)configuration
           completionHandler:
               (void (^_Nullable)(NSRunningApplication* _Nullable app,
                                  NSError* _Nullable error))completionHandler;
@end
