// Timers and the main run loop, on Foundation.
#import <Foundation/Foundation.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/mac/internal.h"
#include "platform/macos_services.h"

namespace platform {
namespace {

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

}  // namespace platform
