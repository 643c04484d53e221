// The Prometheus text format of one probe, for node_exporter's textfile collector, and the count
// of failed probes in a row carried from one file to the next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace zentu {

// Which probe the series stand for, as their first labels give it: server="HOST", then
// port="PORT" only for a port other than 43, then name="NAME" only when a --name was given.
// Two probes that differ in any of these are two series; node_exporter's own instance label
// tells apart the machines that probe.
struct ProbeLabels {
  std::string_view server;
  unsigned port = kPort;
  std::string_view name{};
};

// The series, each labelled as above and preceded by its HELP and TYPE lines:
//   zentu_whois_available                     1 or 0
//   zentu_whois_duration_seconds              the response time, to the microsecond: 0.003456;
//                                             only when the reply was read whole, so that a
//                                             failed probe pulls down no average or quantile
//   zentu_whois_elapsed_seconds               always: the probe's real time from its start to
//                                             its verdict, as the blackbox exporter's
//                                             probe_duration_seconds
//   zentu_whois_last_probe_timestamp_seconds  the probe's start in Unix seconds
//   zentu_whois_failures_in_a_row             failed probes up to and including this one
//   zentu_whois_failure_stage                 1, with stage="lookup" (or another stageName),
//                                             written only for a failed probe
//   zentu_whois_phase_seconds                 with phases, for a probe that read a reply: one
//                                             series per phase, phase="resolve" (kPhaseNames),
//                                             in seconds as the duration
// The stage is a series of its own, so that the others keep one label set whatever happens.
// An alert on zentu_whois_failures_in_a_row >= 3 fires on the third failed probe in a row, at
// any scrape interval.
std::string prometheusText(const ProbeLabels& probe, const Result& result,
                           std::int64_t elapsedMicroseconds, std::uint64_t failuresInARow,
                           bool phases = false);

// HOST as a label value: backslash, double quote and line feed escaped.
std::string labelValue(std::string_view server);

// The failures in a row an earlier file holds; 0 when it holds none that can be read.
std::uint64_t failuresBefore(std::string_view previousText);

// The count this probe leaves: 0 when it succeeded, else one more than before.
std::uint64_t failuresInARow(const Result& result, std::uint64_t before);

}  // namespace zentu
