// One probe's result as the metric front ends report it, and where a failed probe stopped.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "probe.h"

namespace zentu {

// Where a failed probe stopped. Each has one spelling in the metrics, stageName's:
//   lookup   the server text could not be read as an address, or its name gave no address
//   connect  no address took the connection
//   send     the query could not be sent
//   reply    the reply could not be read whole (a reset, too long)
//   expect   the reply was read but lacks what a good one holds
//   timeout  a time limit ended the probe, in whichever step it was
enum class Stage { kNone, kLookup, kConnect, kSend, kReply, kExpect, kTimeout };

// "lookup", "connect", "send", "reply", "expect", "timeout"; "" for kNone.
std::string_view stageName(Stage stage);

// The phases of a probe that read a reply, in order, adding up to its response time: until the
// first address was tried, connecting, the query sent and the reply's first byte, the rest of
// the reply. Each name is the phase's in the metrics: a Graphite leaf "time_" + name, a
// Prometheus phase label.
inline constexpr std::array<std::string_view, 4> kPhaseNames = {"resolve", "connect", "firstbyte",
                                                                "transfer"};

struct Result {
  bool available = false;
  std::int64_t responseMicroseconds = 0;  // 0 unless the reply was read
  std::int64_t startSeconds = 0;          // the probe's start, the stamp of every metric
  Stage stopped = Stage::kNone;           // kNone for an available server
  bool replyRead = false;                 // whether the phases below were measured
  std::array<std::int64_t, kPhaseNames.size()> phaseMicroseconds{};
};

// The result of a probe. The stage is the step the probe stopped in, or kTimeout when that
// step's time limit ended it.
Result resultOf(const Outcome& outcome);

}  // namespace zentu
