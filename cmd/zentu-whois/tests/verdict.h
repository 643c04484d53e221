// What a scheduler must see of one run of the check, and the assertion that it saw exactly that.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "run.h"

namespace zentu::testing {

struct Verdict {
  int available;
  bool measured;  // the response time is measured; otherwise it must be 0
  std::string message;
  int status;
};

inline const Verdict kAlive{1, true, "OK: whois replied 'alive'\n\n", 0};
inline const Verdict kNoMarker{0, true, "ERROR: whois did not reply 'alive'\n\n", 2};

Verdict connectFailure(const std::string& address, const std::string& why);
Verdict readFailure(const std::string& why);

// The log header for the time t in the test process's zone.
std::string header(std::time_t t);

// Checks stdout, stderr and the exit status byte for byte; returns the reported response time.
// The log header must be a time within the run, formatted in the test process's own zone.
std::int64_t expectVerdict(const Captured& run, const Verdict& want);

// The environment the check runs with: a plain PATH and, unless tz is null, TZ.
std::vector<std::string> environment(const char* tz = "UTC0");

// Runs the zentu-whois executable with the arguments and that environment.
Captured runCheckWith(const std::vector<std::string>& arguments);

}  // namespace zentu::testing
