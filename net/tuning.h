// The probe's own tuning, which no front end sees: the keep-alive and the pace of the connect race.
#pragma once

#include <chrono>

namespace zentu {

inline constexpr int kKeepAliveIdleSeconds = 15;
inline constexpr int kKeepAliveIntervalSeconds = 15;

// Connecting to a host with several addresses: how long an IPv4 answer waits for the IPv6 one,
// and the shortest delay between attempts when many addresses must share the time left.
inline constexpr std::chrono::milliseconds kResolutionDelay{50};
inline constexpr std::chrono::milliseconds kMinAttemptDelay{100};

}  // namespace zentu
