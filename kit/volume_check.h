// Whether the application lies on a read-only volume, asked without ever
// waiting long: the volume is another program's (a disk image, a network
// mount), and one that stops answering holds whoever asks in the kernel,
// beyond any signal.
#pragma once

#include <chrono>
#include <string>

namespace keepalive {

// How long a caller waits for the volume's answer.
inline constexpr auto kVolumeWait = std::chrono::seconds(1);

// system::onReadOnlyVolume(path), asked on a thread of its own and waited
// for at most `wait`; false, as when the system cannot tell, once the wait
// is over. The thread of a volume that does not answer stays stuck with
// it, alone: until its answer comes, asking again for the same path starts
// no other thread and answers false at once. May be called on any thread.
bool onReadOnlyVolumeWithin(const std::string& path,
                            std::chrono::milliseconds wait = kVolumeWait);

}  // namespace keepalive
