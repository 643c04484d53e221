// The probe's outcome as its own tests judge it, apart from any front end: the row, the failure
// text and the response time, taken from the probe run here or from the tests' driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "probe.h"
#include "run.h"

namespace zentu::testing {

// A row's outcome: the probe's row and, for the three failures, why, as the failure is
// described.
struct Expected {
  Row row = Row::kAlive;
  std::string reason{};
};

// One probe as seen: its outcome's row, failure and response time, and how long it ran.
struct Probed {
  Row row = Row::kConnectFailed;
  std::string failure;
  std::int64_t responseMicroseconds = 0;
  std::chrono::milliseconds elapsed{0};
};

// Probes whoisServer in this process with the limits.
Probed probeHere(const std::string& whoisServer, const Limits& limits);

// What the driver probe_outcome at driver printed of probing server (the text before ":43"),
// run with the environment and confines. A run that printed anything else fails the test.
Probed probeInDriver(const std::string& driver, const std::string& server,
                     const std::vector<std::string>& environment, const Confines& confines = {});

// Checks the row and the failure text byte for byte, and that only a probe that read a reply
// has a response time; returns the response time in microseconds.
std::int64_t expectOutcome(const Probed& seen, const Expected& want);

}  // namespace zentu::testing
