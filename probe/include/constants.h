// The probe's fixed contract: the port, the query, the marker, the limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "connect.h"

namespace zentu {

inline constexpr unsigned kPort = 43;
inline constexpr std::string_view kQuery = "alive@whois\r\n";
inline constexpr std::string_view stringToLookFor = "alive";
// How a query line ends (RFC 3912).
inline constexpr std::string_view kQueryLineEnd = "\r\n";
static_assert(kQuery.ends_with(kQueryLineEnd));

// How long and how much the check waits for. The program runs with the defaults; tests pass
// shorter ones so that a "limit reached" path takes milliseconds.
struct Limits {
  std::chrono::milliseconds connect{10'000};              // name resolution and connecting together
  std::chrono::milliseconds reply{10'000};                // from connected to the end of the reply
  std::size_t maxReply = 1'048'576;                       // bytes of reply accepted
  std::chrono::milliseconds attemptDelay{kAttemptDelay};  // before trying the next address
  // A bound on the whole probe, if any: each phase gets at most what is left of it.
  std::optional<std::chrono::milliseconds> overall{};
};

}  // namespace zentu
