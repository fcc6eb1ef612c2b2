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

// The framework's error codes (Service Management Errors) that
// SMAppService documents for register and unregister.
enum {
  kSMErrorJobNotFound = 6,
  kSMErrorLaunchDeniedByUser = 11,
  kSMErrorAlreadyRegistered = 12,
};

@interface SMAppService : NSObject
+ (instancetype)loginItemServiceWithIdentifier:(NSString*)identifier;
- (BOOL)registerAndReturnError:(NSError**)error;
- (BOOL)unregisterAndReturnError:(NSError**)error;
@property(readonly) SMAppServiceStatus status;
+ (void)openSystemSettingsLoginItems;
@end
