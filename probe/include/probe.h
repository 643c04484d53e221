// One probe of one whois server as a plain outcome, which each front end reports in its own form.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <time.h>

#include "connect.h"
#include "constants.h"
#include "fd.h"
#include "phases.h"

namespace zentu {

// The rows of the outcome table, in the order a probe can leave its sequence.
enum class Row { kConnectFailed, kNotSent, kNotRead, kNoMarker, kAlive };

// The step a failed probe stopped in, for a front end that tells a DNS fault from a dead server:
// the server text read as an address and looked up, connecting to its addresses, sending the
// query, reading the reply, finding the texts looked for in it.
enum class Step { kNone, kLookup, kConnect, kSend, kReply, kExpect };

// The most texts a front end may ask the reply to contain.
inline constexpr std::size_t kMostExpected = 10;
// Where a text is in the reply, when it is not.
inline constexpr std::size_t kMissing = std::string_view::npos;

// The wall-clock second. The probe's start and the log header both read it, so that a record
// written after the start never shows an earlier second (time() follows a coarser clock).
inline std::int64_t wallClockSeconds() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  return static_cast<std::int64_t>(wall.tv_sec);
}

struct Outcome {
  Row row = Row::kConnectFailed;
  // Why the step failed, for the three failure rows: the platform's words, the lookup's or the
  // address rule's, or a limit reached.
  std::string failure;
  Step stoppedIn = Step::kNone;   // kNone for an available server
  bool limitReached = false;      // whether the step ended because its time limit passed
  std::int64_t startSeconds = 0;  // the start's wall-clock time, the stamp of every metric
  // The response time in whole microseconds; 0 unless the reply was read.
  std::int64_t responseMicroseconds = 0;
  std::vector<Tried> tried;   // the addresses tried, when the request asked
  std::size_t replySize = 0;  // bytes read, also of a reply that failed
  // Where each expected text begins in the reply, in the request's order (the marker first of
  // all), kMissing where it is not; set once the reply was read.
  std::array<std::size_t, kMostExpected> foundAt = [] {
    std::array<std::size_t, kMostExpected> all{};
    all.fill(kMissing);
    return all;
  }();
  // When each phase ended, in whole microseconds from the start: the address that connected
  // known (its lookup answered; at once for a literal), the connection, the reply's first byte
  // (for an empty reply its end). The last phase ends with the reply, at responseMicroseconds.
  // Set with it, else 0.
  std::int64_t resolvedAt = 0;
  std::int64_t connectedAt = 0;
  std::int64_t firstByteAt = 0;
  // Left open, so that it closes with the outcome, after the front end's report and before the
  // exit.
  Fd connection;

  bool available() const { return row == Row::kAlive; }
  // Whether the reply was read whole, so that the probe has a response time and phases.
  bool replyRead() const { return row == Row::kAlive || row == Row::kNoMarker; }
  // Each phase's microseconds (phases.h), in order, adding up to the response time; zeros
  // unless the reply was read.
  std::array<std::int64_t, kPhases> phaseMicroseconds() const {
    if (!replyRead()) return {};
    return {resolvedAt, connectedAt - resolvedAt, firstByteAt - connectedAt,
            responseMicroseconds - firstByteAt};
  }
  // The response time in whole milliseconds, as the duration metric reports it.
  std::int64_t responseMilliseconds() const { return responseMicroseconds / 1000; }
};

inline constexpr std::string_view kMarkers[] = {stringToLookFor};

// What a front end asks of a probe besides its limits: one address family only (AF_INET or
// AF_INET6; AF_UNSPEC for both), the list of the addresses tried, the query line, and the texts
// that make a reply good: any one of them, or with all each of them (one to kMostExpected).
struct Request {
  int family = AF_UNSPEC;
  bool listAttempts = false;
  std::string_view query = kQuery;  // the whole line, its line end included
  std::span<const std::string_view> expected = kMarkers;
  bool all = false;
};

// Takes the start readings, connects, sends the query, reads the reply and looks for the marker
// (or the texts the request expects).
// Every failure leaves the sequence at once through its row.
Outcome probe(const std::string& whoisServer, const Limits& limits, const Request& request = {});

// The verdict as the log record and a plugin line word it, without a prefix:
// "could not connect to HOST:43: WHY", ..., "whois replied 'alive'".
std::string describe(const Outcome& outcome, const std::string& whoisServer);

// The verdict for a request that named its own texts (expected, as given; empty for the marker):
// for a reply read whole, the texts found ("whois replied 'a' and 'b'") or those missing and the
// reply's size ("no 'a' or 'b' in the reply (812 bytes)"); else, or without texts, describe's.
std::string describe(const Outcome& outcome, const std::string& whoisServer,
                     std::span<const std::string_view> expected);

// The same wording as pieces that point into the outcome and whoisServer, for a front end that
// must report without allocating; the pieces joined are describe's text.
using Wording = std::array<std::string_view, 4>;
Wording describePieces(const Outcome& outcome, const std::string& whoisServer);

}  // namespace zentu
