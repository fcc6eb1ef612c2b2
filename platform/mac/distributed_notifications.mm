// The distributed notification center, on Foundation.
#import <Foundation/Foundation.h>
#import <objc/runtime.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/mac/internal.h"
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

}  // namespace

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
