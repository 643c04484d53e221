// One probe of one whois server as a plain outcome, which each front end reports in its own form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "constants.h"
#include "fd.h"

namespace zentu {

// The rows of the outcome table, in the order a probe can leave its sequence.
enum class Row { kConnectFailed, kNotSent, kNotRead, kNoMarker, kAlive };

struct Outcome {
  Row row = Row::kConnectFailed;
  std::string failure;            // the platform's description, for the three failure rows
  std::int64_t startSeconds = 0;  // the start's wall-clock time, the stamp of every metric
  std::int64_t responseTime = 0;  // whole milliseconds; 0 unless the reply was read
  Fd connection;                  // left open, so that it is closed after the report

  bool available() const { return row == Row::kAlive; }
};

// Takes the start readings, connects, sends the query, reads the reply and looks for the marker.
// Every failure leaves the sequence at once through its row.
Outcome probe(const std::string& whoisServer, const Limits& limits);

// The verdict as the log record and a plugin line word it, without a prefix:
// "could not connect to HOST:43: WHY", ..., "whois replied 'alive'".
std::string describe(const Outcome& outcome, const std::string& whoisServer);

// The same wording as pieces that point into the outcome and whoisServer, for a front end that
// must report without allocating; the pieces joined are describe's text.
using Wording = std::array<std::string_view, 4>;
Wording describePieces(const Outcome& outcome, const std::string& whoisServer);

}  // namespace zentu
