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

struct Result {
  bool available = false;
  std::int64_t responseMicroseconds = 0;  // 0 unless the reply was read
  std::int64_t startSeconds = 0;          // the probe's start, the stamp of every metric
  Stage stopped = Stage::kNone;           // kNone for an available server
  bool replyRead = false;                 // whether the phases below were measured
  std::array<std::int64_t, kPhases> phaseMicroseconds{};  // phases.h names them
};

// The result of a probe. The stage is the step the probe stopped in, or kTimeout when that
// step's time limit ended it.
Result resultOf(const Outcome& outcome);

}  // namespace zentu
