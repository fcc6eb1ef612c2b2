// An Objective-C client of the keep-alive kit that switches on every error
// code and follows the status notice, as an application's own code would. The
// Darwin cross build and the macOS CI job compile and link it against the built
// library.
#import <Foundation/Foundation.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    case QVKeepAliveErrorApplicationNotInstalled:
      return "application not installed";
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

// Each asynchronous form, chained as an application would from its
// delegate, with a settings switch's observer of the status; the handlers
// and the notices run on the main queue, so the main run loop runs until
// the last has answered.
void runAsynchronously(QVKeepAlive* keepAlive) {
  __block bool done = false;
  __block int notices = 0;
  id observer = [NSNotificationCenter.defaultCenter
      addObserverForName:QVKeepAliveStatusDidChangeNotification
                  object:keepAlive
                   queue:nil
              usingBlock:^(NSNotification* notice) {
                QVKeepAliveStatus* changed =
                    notice.userInfo[QVKeepAliveStatusKey];
                ++notices;
                printf("status changed: on %d, needs approval %d\n",
                       changed.isOn, changed.needsUserApproval);
              }];
  // Nothing read yet: nil at once, and the first read starts.
  QVKeepAliveStatus* known = keepAlive.currentStatus;
  printf("known at first: %s\n", known == nil ? "nothing" : "a status");
  [keepAlive resumeWithCompletionHandler:^(QVKeepAliveStatus* resumed,
                                           NSError* error) {
    if (resumed == nil) {
      report("resume", error);
    }
    [keepAlive enableWithCompletionHandler:^(QVKeepAliveStatus* enabled,
                                             NSError* enableError) {
      if (enabled == nil) {
        report("enable", enableError);
      }
      [keepAlive pauseWithCompletionHandler:^(NSError* pauseError) {
        if (pauseError != nil) {
          report("pause", pauseError);
        }
        [keepAlive pauseUnlessSessionEndsWithCompletionHandler:^(
                       NSError* quitError) {
          if (quitError != nil) {
            report("pause unless the session ends", quitError);
          }
          [keepAlive disableWithCompletionHandler:^(NSError* disableError) {
            if (disableError != nil) {
              report("disable", disableError);
            }
            [keepAlive fetchStatusWithCompletionHandler:^(
                           QVKeepAliveStatus* status) {
              printf("chosen: %d, on: %d, needs approval: %d\n",
                     status.isChosen, status.isOn, status.needsUserApproval);
              done = true;
            }];
          }];
        }];
      }];
    }];
  }];
  while (!done) {
    [NSRunLoop.currentRunLoop
           runMode:NSDefaultRunLoopMode
        beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.1]];
  }
  QVKeepAliveStatus* last = keepAlive.currentStatus;
  printf("notices: %d; last known: on %d\n", notices, last != nil && last.isOn);
  [NSNotificationCenter.defaultCenter removeObserver:observer];
}

int lifecycle() {
  NSError* error = nil;
  QVKeepAlive* keepAlive = [[QVKeepAlive alloc] initAndReturnError:&error];
  if (keepAlive == nil) {
    report("init", error);
    return 1;
  }
  QVKeepAliveStatus* status = [keepAlive enableAndReturnError:&error];
  if (status == nil) {
    report("enable", error);
    return 1;
  }
  if (status.loginItem == QVLoginItemStateRequiresApproval) {
    printf("the login item waits for the user's approval\n");
    return 2;
  }
  for (int i = 0; i < 100 && keepAlive.status.agentProcessIdentifier == 0;
       ++i) {
    [NSThread sleepForTimeInterval:0.1];
  }
  const pid_t agent = keepAlive.status.agentProcessIdentifier;
  printf("agent running: pid %d\n", agent);
  NSDate* start = [NSDate date];
  const BOOL paused = [keepAlive pauseAndReturnError:&error];
  const NSTimeInterval seconds = -start.timeIntervalSinceNow;
  if (!paused) {
    report("pause", error);
  }
  const pid_t left = keepAlive.status.agentProcessIdentifier;
  printf("pause on the main thread: %s in %.3f s, agent pid now %d\n",
         paused ? "ok" : "failed", seconds, left);
  // The switch on again after the pause: the system registers the item it
  // knows without a launch, and the kit starts the agent itself.
  QVKeepAliveStatus* again = [keepAlive enableAndReturnError:&error];
  if (again == nil) {
    report("enable after pause", error);
  }
  const pid_t restarted = again != nil ? again.agentProcessIdentifier : 0;
  printf("enable after pause: agent pid %d\n", restarted);
  [keepAlive disableAndReturnError:&error];
  return agent != 0 && paused && seconds < 1.0 && left == 0 && restarted != 0
             ? 0
             : 1;
}

// The application's own exit handler, registered before its first use of
// the kit, runs after the kit's statics are gone: reads of the status still
// queued then must find everything they use.
void letQueuedReadsRun() { [NSThread sleepForTimeInterval:1.0]; }

// An operation, reads queued behind it, and the exit at once, as the quit
// path has it. Built with AddressSanitizer, a use after free fails it.
int exitAtOnce() {
  atexit(letQueuedReadsRun);
  NSError* error = nil;
  QVKeepAlive* keepAlive = [[QVKeepAlive alloc] initAndReturnError:&error];
  if (keepAlive == nil) {
    report("init", error);
    return 1;
  }
  for (int i = 0; i < 20; ++i) {
    [keepAlive fetchStatusWithCompletionHandler:^(QVKeepAliveStatus*){
    }];
  }
  [keepAlive pauseAndReturnError:&error];
  exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  @autoreleasepool {
    if (argc == 2 && strcmp(argv[1], "lifecycle") == 0) {
      return lifecycle();
    }
    if (argc == 2 && strcmp(argv[1], "exit") == 0) {
      return exitAtOnce();
    }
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
    printf("chosen: %d, lost: %d, installed: %d, session ending: %d\n",
           keepAlive.status.isChosen, keepAlive.status.isLoginItemLost,
           keepAlive.status.isInstalled, QVKeepAlive.sessionIsEnding);
    if (argc > 2) {
      runAsynchronously(keepAlive);
    }
    return 0;
  }
}
