// Timers, the main run loop and the distributed notification center, on
// Foundation.
#import <Foundation/Foundation.h>
#import <objc/runtime.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/mac/mac_internal.h"
#include "platform/macos_services.h"

// Stands in for a C++ observer with the distributed notification center: it
// answers the observer's selector, under the observer's selector name, by
// calling the observer's method.
@interface QVNotificationObserver : NSObject
- (instancetype)initWithObserver:(const void*)observer
                          action:(std::function<void()>)action;
@property(nonatomic, readonly) const void* observer;
@end

@implementation QVNotificationObserver {
  std::function<void()> _action;
}

- (instancetype)initWithObserver:(const void*)observer
                          action:(std::function<void()>)action {
  self = [super init];
  if (self != nil) {
    _observer = observer;
    _action = std::move(action);
  }
  return self;
}

- (void)invoke {
  // Copied, since the action may remove this very registration.
  const std::function<void()> action = _action;
  action();
}

@end

namespace platform {
namespace {

// The selector's method, added to the proxy class under whatever name the
// observer's selector has, with the signature the notification center calls:
// one argument, the notification, which is not looked at.
void invokeObserver(id self, SEL /*command*/, id /*notification*/) {
  [static_cast<QVNotificationObserver*>(self) invoke];
}
constexpr char kInvokeObserverTypes[] = "v@:@";

// Whether the proxy class may answer `selector` with invokeObserver: it does
// already when the method was added for an earlier registration; a name the
// class answers otherwise (init, description, dealloc...) is refused, since
// adding it would silently override the inherited method.
bool proxyAnswers(SEL selector, const char* selectorName) {
  static std::set<std::string>& added = *new std::set<std::string>;
  if (added.count(selectorName) != 0) {
    return true;
  }
  Class proxyClass = [QVNotificationObserver class];
  if (class_respondsToSelector(proxyClass, selector) ||
      !class_addMethod(proxyClass, selector,
                       reinterpret_cast<IMP>(invokeObserver),
                       kInvokeObserverTypes)) {
    return false;
  }
  added.insert(selectorName);
  return true;
}

// Main-thread registry of the proxies, so that removeObserver finds every
// registration of one C++ observer.
NSMutableArray<QVNotificationObserver*>* proxies() {
  static NSMutableArray<QVNotificationObserver*>* all =
      [[NSMutableArray alloc] init];
  return all;
}

// The C++ side of every scheduled timer, kept until it is invalidated.
std::vector<std::shared_ptr<Timer>>& scheduledTimers() {
  static std::vector<std::shared_ptr<Timer>>& timers =
      *new std::vector<std::shared_ptr<Timer>>;
  return timers;
}

NSRunLoopMode toMode(RunLoopMode mode) {
  return mode == RunLoopCommonModes ? NSRunLoopCommonModes
                                    : NSDefaultRunLoopMode;
}

}  // namespace

Timer::Timer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(double interval,
                                                             bool repeats,
                                                             Block block) {
  @autoreleasepool {
    auto timer = std::make_shared<Timer>(
        std::make_unique<Impl>(Impl{nil, std::move(block)}));
    // The NSTimer's block holds the C++ timer weakly: the registry below
    // keeps it while it is scheduled, as the run loop keeps the NSTimer.
    std::weak_ptr<Timer> weakTimer = timer;
    NSTimer* scheduled = [NSTimer
        scheduledTimerWithTimeInterval:interval
                               repeats:repeats ? YES : NO
                                 block:^(NSTimer* /*firing*/) {
                                   const std::shared_ptr<Timer> fired =
                                       weakTimer.lock();
                                   if (!fired) {
                                     return;
                                   }
                                   // Copied: the action may invalidate.
                                   const Block action = fired->impl().block;
                                   if (action) {
                                     action(*fired);
                                   }
                                   if (!repeats) {
                                     fired->invalidate();
                                   }
                                 }];
    if (scheduled == nil) {
      return nullptr;
    }
    timer->impl().timer = scheduled;
    scheduledTimers().push_back(timer);
    return timer;
  }
}

void Timer::invalidate() {
  @autoreleasepool {
    [impl_->timer invalidate];
    Block released = std::move(impl_->block);
    std::erase_if(scheduledTimers(), [this](const std::shared_ptr<Timer>& t) {
      return t.get() == this;
    });
  }
}

bool Timer::isValid() const { return impl_->timer.valid; }

RunLoop& RunLoop::mainRunLoop() {
  static RunLoop runLoop;
  return runLoop;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode) {
  @autoreleasepool {
    if (timer) {
      [[NSRunLoop mainRunLoop] addTimer:timer->impl().timer
                                forMode:toMode(mode)];
    }
  }
}

void RunLoop::run() {
  @autoreleasepool {
    [[NSRunLoop mainRunLoop] run];
  }
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  static DistributedNotificationCenter center;
  return center;
}

void DistributedNotificationCenter::addObserverAction(
    const void* observer, const char* selectorName,
    std::function<void()> action, const std::string& name) {
  @autoreleasepool {
    SEL selector = sel_registerName(selectorName);
    if (!proxyAnswers(selector, selectorName)) {
      return;  // reports nothing, as the center's own registration does
    }
    QVNotificationObserver* proxy =
        [[QVNotificationObserver alloc] initWithObserver:observer
                                                  action:std::move(action)];
    [proxies() addObject:proxy];
    [[NSDistributedNotificationCenter defaultCenter]
        addObserver:proxy
           selector:selector
               name:mac::toNSString(name)
             object:nil];
  }
}

void DistributedNotificationCenter::removeObserver(const void* observer) {
  @autoreleasepool {
    NSMutableArray<QVNotificationObserver*>* all = proxies();
    for (NSInteger i = static_cast<NSInteger>(all.count) - 1; i >= 0; --i) {
      QVNotificationObserver* proxy = all[static_cast<NSUInteger>(i)];
      if (proxy.observer == observer) {
        [[NSDistributedNotificationCenter defaultCenter] removeObserver:proxy];
        [all removeObjectAtIndex:static_cast<NSUInteger>(i)];
      }
    }
  }
}

}  // namespace platform
