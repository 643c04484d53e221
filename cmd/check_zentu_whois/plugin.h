// check_zentu_whois's command line and its one line of output, in the form monitoring plugins use.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "constants.h"
#include "probe.h"

namespace zentu::plugin {

inline constexpr std::string_view kName = "check_zentu_whois";
inline constexpr std::string_view kServiceLabel = "WHOIS";
inline constexpr std::string_view kTimeLabel = "time";
inline constexpr std::string_view kAvailableLabel = "available";
// The phases --extended-perfdata adds, as labels and as -v names them, then the reply's size.
inline constexpr std::string_view kPhaseLabels[] = {"time_resolve", "time_connect",
                                                    "time_firstbyte", "time_transfer"};
inline constexpr std::string_view kPhaseNames[] = {"resolve", "connect", "first byte", "transfer"};
inline constexpr std::string_view kSizeLabel = "size";

// The plugin states, which are also its exit statuses.
enum Status { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

using Seconds = std::chrono::microseconds;  // seconds from the command line, kept exact

struct Options {
  std::string hostname;
  std::optional<Seconds> warning;
  std::optional<Seconds> critical;
  Seconds timeout = Limits{}.connect + Limits{}.reply;  // the longest the probe can take anyway
  int family = AF_UNSPEC;                               // AF_INET for -4, AF_INET6 for -6
  int verbosity = 0;                                    // how many -v were given
  unsigned port = kPort;
  std::string query{kQuery};  // the line sent, its line end included
  // The -e texts in the order given, each once, as views of the command line; none for the
  // marker alone, worded as zentu-whois words it.
  std::vector<std::string_view> expected{};
  bool all = false;       // -A: each of them, not any one
  bool extended = false;  // the phases and the reply's size in the performance data
};

enum class Parsed { kRun, kHelp, kVersion, kBadUsage };

// Reads the command line with getopt_long into options. For kBadUsage, message says what is
// wrong, in a few words without a line end.
Parsed parseCommandLine(int argc, char* argv[], Options& options, std::string& message);

// A non-negative decimal number of seconds, "10", "1.5" or ".25"; digits past microseconds are
// dropped. No sign, exponent, blank or locale form.
bool parseSeconds(std::string_view text, Seconds& out);

// Whether host can be the -H of a whois server: no control bytes, no "|" (which would cut the
// line into text and performance data), not longer than a host name can be, and by the address
// rule neither a port of its own nor an IPv6 address without square brackets. If not, why.
bool checkHost(const std::string& host, std::string& message);

// The probe's limits: the usual ones, with the timeout as the bound on the whole probe.
Limits limitsFor(const Options& options);

// What the probe is asked besides its limits: the family, the attempts for -v, the query and the
// texts to look for.
Request requestFor(const Options& options);

// CRITICAL for every failed probe; for a live server, the response time against the thresholds.
Status judge(const Outcome& outcome, const Options& options);

// "WHOIS OK - whois replied 'alive' in 0.037 s|time=0.037412s;W;C;0.000000;T available=1;;;0;1\n";
// a probe that failed before a complete reply has no time, only "available=0;;;0;1". With -e
// the line names the texts found, or those missing and the reply's size; with the phases asked,
// a complete reply's phases and size follow.
std::string formatLine(const Outcome& outcome, const std::string& whoisServer,
                       const Options& options, Status status);

// The long output that -v adds after the line: each address tried, in order, with its result
// and how long it took, then the reply's size and where each text looked for begins in it, then
// the phases when they were asked for.
std::string formatLongOutput(const Outcome& outcome, const Options& options);

// "WHOIS UNKNOWN - MESSAGE\n", for an unusable command line.
std::string formatUsageError(std::string_view message);

std::string helpText();
std::string versionLine();

}  // namespace zentu::plugin
