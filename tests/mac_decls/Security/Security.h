// Our own declarations of the Security framework calls that the keep-alive
// kit uses (a task's own entitlements), written from their documented
// contract, for compiling the kit on Linux. Not a copy of any platform
// header.
#pragma once

#import <Foundation/Foundation.h>

extern "C" {

typedef struct __SecTask* SecTaskRef;

// The calling process's own task; released with CFRelease.
SecTaskRef _Nullable SecTaskCreateFromSelf(CFAllocatorRef _Nullable allocator);
// The value of one entitlement of the task's code signature, or NULL when
// it has none; the caller releases it.
CFTypeRef _Nullable SecTaskCopyValueForEntitlement(
    SecTaskRef _Nonnull task, CFStringRef _Nonnull entitlement,
    CFErrorRef _Nullable* _Nullable error);
}
