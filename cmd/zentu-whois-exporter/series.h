// The exporter's answers in the Prometheus text format 0.0.4: one probe's series for /probe, the
// exporter's own for /metrics.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe.h"

namespace zentu {

inline constexpr std::string_view kTextFormat = "text/plain; version=0.0.4; charset=utf-8";

// Why a request got no probe, each a reason label of the refusals' counter.
enum class Refusal { kBadRequest, kUnknownModule, kNotAllowed, kBusy, kUnauthorized };
inline constexpr std::array<std::string_view, 5> kRefusalNames = {
    "bad_request", "unknown_module", "not_allowed", "busy", "unauthorized"};

// One probe's series:
//   probe_success                 1 or 0
//   probe_duration_seconds        the time the probe took, failed or not
//   zentu_whois_phase_seconds     phase="resolve", "connect", "firstbyte", "transfer"; only for
//                                 a probe that read the reply
//   zentu_whois_failure_stage     stage="lookup" .. "timeout", all six: 1 where a failed probe
//                                 stopped, else 0
//   zentu_whois_reply_bytes       bytes of the reply read, also of one that failed
//   zentu_whois_ip_protocol       4 or 6, the family that connected; 0 when none did
std::string probeSeries(const Outcome& outcome, std::int64_t elapsedMicroseconds);

struct Counts {
  std::uint64_t successes = 0;
  std::uint64_t failures = 0;
  std::uint64_t inFlight = 0;
  std::array<std::uint64_t, kRefusalNames.size()> refused{};
};

// The exporter's own series: probes by outcome, those in flight, refusals by reason, the build.
std::string exporterSeries(const Counts& counts, std::string_view version);

}  // namespace zentu
