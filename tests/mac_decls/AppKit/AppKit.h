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
@property(readonly) pid_t processIdentifier;
@end

@interface NSWorkspaceOpenConfiguration : NSObject
@property BOOL activates;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
- (void)openApplicationAtURL:(NSURL*)applicationURL
               configuration:(NSWorkspaceOpenConfiguration*)configuration
           completionHandler:
               (void (^_Nullable)(NSRunningApplication* _Nullable app,
                                  NSError* _Nullable error))completionHandler;
@end
