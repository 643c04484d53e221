// One probe of one whois server as a plain outcome, which each front end reports in its own form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "connect.h"
#include "constants.h"
#include "fd.h"

namespace zentu {

// The rows of the outcome table, in the order a probe can leave its sequence.
enum class Row { kConnectFailed, kNotSent, kNotRead, kNoMarker, kAlive };

struct Outcome {
  Row row = Row::kConnectFailed;
  std::string failure;                    // the platform's description, for the three failure rows
  std::int64_t startSeconds = 0;          // the start's wall-clock time, the stamp of every metric
  std::int64_t responseTime = 0;          // whole milliseconds; 0 unless the reply was read
  std::int64_t responseMicroseconds = 0;  // the same time in whole microseconds
  std::vector<Tried> tried;               // the addresses tried, when the request asked
  std::size_t replySize = 0;              // bytes read, also of a reply that failed
  std::size_t markerAt = std::string_view::npos;  // where the marker begins in the reply
  Fd connection;  // left open, so that it is closed after the report

  bool available() const { return row == Row::kAlive; }
};

// What a front end asks of a probe besides its limits: one address family only (AF_INET or
// AF_INET6; AF_UNSPEC for both), and the list of the addresses tried.
struct Request {
  int family = AF_UNSPEC;
  bool listAttempts = false;
};

// Takes the start readings, connects, sends the query, reads the reply and looks for the marker.
// Every failure leaves the sequence at once through its row.
Outcome probe(const std::string& whoisServer, const Limits& limits, const Request& request = {});

// The verdict as the log record and a plugin line word it, without a prefix:
// "could not connect to HOST:43: WHY", ..., "whois replied 'alive'".
std::string describe(const Outcome& outcome, const std::string& whoisServer);

// The same wording as pieces that point into the outcome and whoisServer, for a front end that
// must report without allocating; the pieces joined are describe's text.
using Wording = std::array<std::string_view, 4>;
Wording describePieces(const Outcome& outcome, const std::string& whoisServer);

}  // namespace zentu
