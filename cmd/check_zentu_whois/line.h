// check_zentu_whois's verdict and its one line of output, in the form monitoring plugins use.
#pragma once

#include <string>
#include <string_view>

#include "options.h"
#include "probe.h"

namespace zentu::plugin {

inline constexpr std::string_view kServiceLabel = "WHOIS";
inline constexpr std::string_view kTimeLabel = "time";
inline constexpr std::string_view kAvailableLabel = "available";
// After the phases --extended-perfdata adds (phases.h names them), the reply's size.
inline constexpr std::string_view kSizeLabel = "size";

// The plugin states, which are also its exit statuses.
enum Status { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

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

}  // namespace zentu::plugin
