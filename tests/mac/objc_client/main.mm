// An Objective-C client of the keep-alive kit that switches on every error
// code, as an application's own code would. The Darwin cross build and the
// macOS CI job compile and link it against the built library.
#import <Foundation/Foundation.h>

#include <stdio.h>

#import "QuorvantisKeepAlive.h"

namespace {

const char* nameOf(NSError* error) {
  if (![error.domain isEqualToString:QVKeepAliveErrorDomain]) {
    return "another domain";
  }
  switch (static_cast<QVKeepAliveErrorCode>(error.code)) {
    case QVKeepAliveErrorNoUsableAgent:
      return "no usable agent";
    case QVKeepAliveErrorNoGroupContainer:
      return "no group container";
    case QVKeepAliveErrorFlagFileUnusable:
      return "flag file unusable";
    case QVKeepAliveErrorLoginItemOutOfReach:
      return "login item out of reach";
    case QVKeepAliveErrorLoginItemRefused:
      return "login item refused";
    case QVKeepAliveErrorBroadcastFailed:
      return "broadcast failed";
    case QVKeepAliveErrorBusy:
      return "busy";
  }
  return "unknown";
}

const char* text(NSString* _Nullable string) {
  return string != nil && string.UTF8String != nullptr ? string.UTF8String : "";
}

void report(const char* operation, NSError* error) {
  NSError* cause = error.userInfo[NSUnderlyingErrorKey];
  printf("%s failed (%s): %s; %s%s%s\n", operation, nameOf(error),
         text(error.localizedDescription),
         text(error.localizedRecoverySuggestion), cause != nil ? "; " : "",
         text(cause.localizedDescription));
}

}  // namespace

int main(int argc, char** argv) {
  @autoreleasepool {
    NSError* error = nil;
    QVKeepAlive* keepAlive =
        argc > 1 ? [[QVKeepAlive alloc]
                       initWithApplicationURL:[NSURL fileURLWithPath:@(argv[1])]
                                        error:&error]
                 : [[QVKeepAlive alloc] initAndReturnError:&error];
    if (keepAlive == nil) {
      report("init", error);
      return 1;
    }
    QVKeepAliveStatus* status = [keepAlive resumeAndReturnError:&error];
    if (status == nil) {
      report("resume", error);
    } else if (status.loginItem == QVLoginItemStateRequiresApproval) {
      [QVKeepAlive openLoginItemsSettings];
    }
    if (![keepAlive pauseUnlessSessionEndsAndReturnError:&error]) {
      report("pause", error);
    }
    printf("chosen: %d, session ending: %d\n", keepAlive.status.isChosen,
           QVKeepAlive.sessionIsEnding);
    return 0;
  }
}
