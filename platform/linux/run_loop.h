// The main run loop's input sources, for the parts of the Linux backend that
// deliver events on the main thread.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::linux_backend {

using SourceId = std::uint64_t;

// Watches `fd` for reading; the main run loop calls `onReadable` on the main
// thread whenever it is readable. The caller keeps owning `fd`.
SourceId addReadSource(int fd, std::function<void()> onReadable);

// Stops watching. Safe to call from inside any run loop callback, including
// the source's own.
void removeReadSource(SourceId id);

bool isMainThread();

// Runs `hook` on the main thread each time timers are due, just before they
// fire: the backend's own upkeep, done as often as the agent checks and
// never in between. One hook; a later call replaces it.
void setBeforeTimersHook(std::function<void()> hook);

}  // namespace platform::linux_backend
