#include "platform/linux/run_loop.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/macos_services.h"

namespace platform {

using Clock = std::chrono::steady_clock;

struct Timer::Impl {
  Clock::duration interval;
  bool repeats;
  Block block;
  Clock::time_point fireAt;
  bool valid = true;
};

namespace linux_backend {
namespace {

// The main thread's loop. It is never destroyed, so a callback that ends the
// process from inside the loop leaves nothing half torn down behind it.
struct MainLoop {
  struct Source {
    SourceId id;
    int fd;
    std::function<void()> onReadable;
  };
  std::vector<std::shared_ptr<Timer>> timers;
  std::vector<Source> sources;
  SourceId nextSourceId = 1;
  std::vector<std::pair<std::string, std::function<void()>>> upkeep;

  void dropInvalidTimers() {
    std::erase_if(timers, [](const auto& timer) { return !timer->isValid(); });
  }

  void fireDueTimers() {
    const Clock::time_point now = Clock::now();
    // A callback may add or invalidate timers, so it runs on a snapshot.
    const std::vector<std::shared_ptr<Timer>> due = timers;
    if (!upkeep.empty() &&
        std::any_of(due.begin(), due.end(), [&](const auto& timer) {
          return timer->impl().valid && timer->impl().fireAt <= now;
        })) {
      // On a copy: a step may add another.
      const auto steps = upkeep;
      for (const auto& [name, step] : steps) {
        step();
      }
    }
    for (const auto& timer : due) {
      Timer::Impl& impl = timer->impl();
      if (!impl.valid || impl.fireAt > now) {
        continue;
      }
      // Copied, since the block may invalidate its own timer, which lets go
      // of the block while it runs.
      const Timer::Block block = impl.block;
      if (impl.repeats) {
        // Firings missed while the loop was busy are skipped, not bunched.
        const auto late = (now - impl.fireAt) / impl.interval;
        impl.fireAt += impl.interval * (late + 1);
      } else {
        timer->invalidate();
      }
      block(*timer);
    }
  }

  void dispatchReadySources(const std::vector<pollfd>& polled,
                            const std::vector<SourceId>& ids) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // Looked up afresh: an earlier callback may have removed it.
      const auto source =
          std::find_if(sources.begin(), sources.end(),
                       [&](const Source& s) { return s.id == ids[i]; });
      if (polled[i].revents != 0 && source != sources.end()) {
        // Copied, since the callback may remove its own source.
        const std::function<void()> onReadable = source->onReadable;
        onReadable();
      }
    }
  }

  void runOnce() {
    std::vector<pollfd> polled;
    std::vector<SourceId> ids;
    for (const Source& source : sources) {
      polled.push_back(pollfd{source.fd, POLLIN, 0});
      ids.push_back(source.id);
    }
    timespec timeout{};
    timespec* wait = nullptr;
    if (!timers.empty()) {
      Clock::time_point earliest = Clock::time_point::max();
      for (const auto& timer : timers) {
        earliest = std::min(earliest, timer->impl().fireAt);
      }
      const auto remaining =
          std::max(Clock::duration::zero(), earliest - Clock::now());
      const auto nanoseconds =
          std::chrono::duration_cast<std::chrono::nanoseconds>(remaining)
              .count();
      timeout.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
      wait = &timeout;
    }
    const int ready = ppoll(polled.data(), polled.size(), wait, nullptr);
    if (ready > 0) {
      dispatchReadySources(polled, ids);
    }
    fireDueTimers();
  }
};

MainLoop& mainLoop() {
  static MainLoop& loop = *new MainLoop;
  return loop;
}

}  // namespace

SourceId addReadSource(int fd, std::function<void()> onReadable) {
  MainLoop& loop = mainLoop();
  const SourceId id = loop.nextSourceId++;
  loop.sources.push_back({id, fd, std::move(onReadable)});
  return id;
}

void removeReadSource(SourceId id) {
  std::erase_if(mainLoop().sources, [id](const MainLoop::Source& source) {
    return source.id == id;
  });
}

bool isMainThread() { return syscall(SYS_gettid) == getpid(); }

void addUpkeepStep(std::string_view name, std::function<void()> step) {
  auto& upkeep = mainLoop().upkeep;
  const auto same =
      std::find_if(upkeep.begin(), upkeep.end(),
                   [&](const auto& named) { return named.first == name; });
  if (same != upkeep.end()) {
    same->second = std::move(step);
  } else {
    upkeep.emplace_back(std::string(name), std::move(step));
  }
}

void removeUpkeepStep(std::string_view name) {
  std::erase_if(mainLoop().upkeep,
                [&](const auto& named) { return named.first == name; });
}

}  // namespace linux_backend

Timer::Timer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(double interval,
                                                             bool repeats,
                                                             Block block) {
  // Only the main thread has a run loop here.
  if (!linux_backend::isMainThread() || !block || !std::isfinite(interval)) {
    return nullptr;
  }
  // As NSTimer does, a non-positive interval becomes 0.1 milliseconds.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(interval, 0.0001)));
  auto timer = std::make_shared<Timer>(std::make_unique<Impl>(
      Impl{period, repeats, std::move(block), Clock::now() + period}));
  linux_backend::mainLoop().timers.push_back(timer);
  return timer;
}

void Timer::invalidate() {
  // The block goes too, and with it whatever it captured, as NSTimer lets go
  // of its target on invalidation. The loop drops its reference lazily.
  if (impl_->valid) {
    impl_->valid = false;
    Block released = std::move(impl_->block);
  }
}

bool Timer::isValid() const { return impl_->valid; }

RunLoop& RunLoop::mainRunLoop() {
  static RunLoop runLoop;
  return runLoop;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer,
                       RunLoopMode /*mode*/) {
  // The loop runs in the default mode, which is one of the common modes, so
  // a timer in either fires alike; adding it again changes nothing.
  if (!timer || !timer->isValid() || !linux_backend::isMainThread()) {
    return;
  }
  auto& timers = linux_backend::mainLoop().timers;
  if (std::find(timers.begin(), timers.end(), timer) == timers.end()) {
    timers.push_back(timer);
  }
}

void RunLoop::run() {
  if (!linux_backend::isMainThread()) {
    return;
  }
  linux_backend::MainLoop& loop = linux_backend::mainLoop();
  for (;;) {
    loop.dropInvalidTimers();
    if (loop.timers.empty() && loop.sources.empty()) {
      return;
    }
    loop.runOnce();
  }
}

}  // namespace platform
