// The main run loop's input sources, for the parts of the Linux backend that
// deliver events on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform::linux_backend {

using SourceId = std::uint64_t;

// Watches `fd` for reading; the main run loop calls `onReadable` on the main
// thread whenever it is readable. The caller keeps owning `fd`.
SourceId addReadSource(int fd, std::function<void()> onReadable);

// Stops watching. Safe to call from inside any run loop callback, including
// the source's own.
void removeReadSource(SourceId id);

bool isMainThread();

// The backend's own upkeep: named steps that the main run loop runs, in the
// order they were added, on the main thread each time timers are due, just
// before they fire, so as often as the agent checks and never in between.
// Each part of the backend adds its own step under its own name; adding a
// step under a name already there replaces that step alone, so no part can
// displace another's.
void addUpkeepStep(std::string_view name, std::function<void()> step);
// Removes the step of that name, if there is one.
void removeUpkeepStep(std::string_view name);

}  // namespace platform::linux_backend
