// Our own declarations of the ServiceManagement API that the keep-alive kit
// uses (SMAppService, macOS 13 and later), written from its documented
// contract, for compiling the kit on Linux. Not a copy of any platform
// header.
#pragma once

#import <Foundation/Foundation.h>

typedef enum : NSInteger {
  SMAppServiceStatusNotRegistered = 0,
  SMAppServiceStatusEnabled = 1,
  SMAppServiceStatusRequiresApproval = 2,
  SMAppServiceStatusNotFound = 3,
} SMAppServiceStatus;

// The framework's error code for a service registered already, which
// registerAndReturnError: gives without launching anything.
enum { kSMErrorAlreadyRegistered = 12 };

@interface SMAppService : NSObject
+ (instancetype)loginItemServiceWithIdentifier:(NSString*)identifier;
- (BOOL)registerAndReturnError:(NSError**)error;
- (BOOL)unregisterAndReturnError:(NSError**)error;
@property(readonly) SMAppServiceStatus status;
+ (void)openSystemSettingsLoginItems;
@end
