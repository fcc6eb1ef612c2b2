// The kit's waits that tests shorten; the defaults are the product's. Set
// them before any operation runs.
#pragma once

#include <chrono>

namespace keepalive::settings {

// How long a start of the agent may take: one that has not finished by then
// counts as failed, and an agent it starts later is ended.
inline constexpr auto kStartWait = std::chrono::seconds(15);

// The start wait in force: kStartWait unless a test set another.
std::chrono::seconds startWait();
void setStartWait(std::chrono::seconds wait);

}  // namespace keepalive::settings
