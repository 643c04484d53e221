// What a scheduler must see of one run of either front end, and the checks that it saw exactly
// that: zentu-whois's log record, metric lines and exit status, check_zentu_whois's line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace zentu::testing {

// zentu-whois's verdict.
struct Verdict {
  int available = 0;
  bool measured = false;  // the response time is measured; otherwise it must be 0
  std::string message;
  int status = 2;
};

inline const Verdict kAlive{
    .available = 1, .measured = true, .message = "OK: whois replied 'alive'\n\n", .status = 0};
inline const Verdict kNoMarker{.measured = true,
                               .message = "ERROR: whois did not reply 'alive'\n\n"};

Verdict connectFailure(const std::string& address, const std::string& why);
Verdict sendFailure(const std::string& why);
Verdict readFailure(const std::string& why);

// The longest reply the probe accepts, and why a longer one fails, as the failure words it.
inline constexpr std::size_t kMaxReply = 1'048'576;
inline const std::string kReplyTooLong = "reply longer than the limit of 1048576 bytes";

// Why an address with a misplaced colon is refused, as the failure description words it.
inline const std::string kColonRule =
    "invalid address: a host with a colon must be enclosed in square brackets, as in [::1]";

// The log header for the time t in the test process's zone.
std::string header(std::time_t t);

// Checks stdout, stderr and the exit status byte for byte; returns the reported response time.
// The log header must be a time within the run, formatted in the test process's own zone.
std::int64_t expectVerdict(const Captured& run, const Verdict& want);

// Checks that standard error is one log record with a header within the run, followed by text
// byte for byte (the record's message, and what the front end adds after it).
void expectRecord(const Captured& run, const std::string& text);

// Checks seen against shape byte for byte, where shape holds the numbers a run makes as marks:
// {T} the probe's start in Unix seconds (the same each time, within the run), {MS} whole
// milliseconds (not more than the run took), {S} seconds with six decimals, {P} milliseconds
// with three.
void expectShaped(const std::string& seen, const std::string& shape, const Captured& run);

// The environment the check runs with: a plain PATH and, unless tz is null, TZ.
std::vector<std::string> environment(const char* tz = "UTC0");

// Runs the zentu-whois executable at program with the arguments and that environment.
Captured runCheckWith(const std::string& program, const std::vector<std::string>& arguments,
                      const Confines& confines = {});

// check_zentu_whois's line. The response time is taken from the line itself and must lie within
// the run; a probe that failed before a complete reply has no time at all.
struct Line {
  std::string state = "CRITICAL";  // "OK", "WARNING", "CRITICAL"
  std::string description;         // as zentu-whois's log record words it
  bool alive = false;
  bool measured = false;
  std::string thresholds = ";";  // "W;C" as the perfdata must carry them
  std::string timeout = "20.000000";
  int status = 2;
  std::string longOutput{};  // what -v adds after the line, each "S s" of seconds written "T s"
  // With -X: the reply's size, after the phases, which must add up to the response time.
  std::optional<std::size_t> extendedSize{};
};

inline const Line kLineOk{.state = "OK",
                          .description = "whois replied 'alive'",
                          .alive = true,
                          .measured = true,
                          .status = 0};
inline const Line kLineNoMarker{.description = "whois did not reply 'alive'", .measured = true};

Line lineConnectFailure(const std::string& address, const std::string& why,
                        const std::string& timeout = "20.000000");
Line lineSendFailure(const std::string& why);
Line lineReadFailure(const std::string& why, const std::string& timeout = "20.000000");

// value / 10^decimals with that many decimals: (1234, 6) gives "0.001234".
std::string fixed(std::int64_t value, int decimals);

// Checks stdout, stderr and the exit status byte for byte; returns the reported microseconds.
std::int64_t expectLine(const Captured& run, const Line& want);

// The phases -X puts in the performance data, in microseconds: resolve, connect, first byte and
// transfer; -1 for one that is not there.
using Phases = std::array<std::int64_t, 4>;
Phases linePhases(const std::string& out);

// Runs the check_zentu_whois executable at program with the arguments and a plain PATH.
Captured runPluginWith(const std::string& program, const std::vector<std::string>& arguments,
                       const Confines& confines = {});

}  // namespace zentu::testing
