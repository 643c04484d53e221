// check_zentu_whois's command line: one table of its options, read into the options of a probe.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "constants.h"
#include "option_table.h"
#include "probe.h"
#include "request_options.h"

namespace zentu::plugin {

// A host name has at most 253 bytes, one more with the root's final dot.
inline constexpr std::size_t kLongestHost = 253;

struct Options {
  std::optional<std::string> hostname;  // -H, which every probe needs
  // Seconds from the command line, kept exact to the microsecond.
  std::optional<std::chrono::microseconds> warning;
  std::optional<std::chrono::microseconds> critical;
  // The longest the probe can take anyway.
  std::chrono::microseconds timeout = Limits{}.connect + Limits{}.reply;
  int family = AF_UNSPEC;  // AF_INET for -4, AF_INET6 for -6
  int verbosity = 0;       // how many -v were given
  RequestOptions request{};
};

// The options in the order the help lists them.
std::span<const OptionRow<Options>> optionRows();

// Reads the command line with getopt_long into options. For kBadUsage, message says what is
// wrong, in a few words without a line end.
Parsed parseCommandLine(int argc, char* argv[], Options& options, std::string& message);

// A non-negative decimal number of seconds, "10", "1.5" or ".25", to the microsecond: past the
// sixth decimal only zeros, which change nothing ("1.0000000"); any other digit there is
// refused, not dropped. No sign, exponent, blank or locale form.
bool parseSeconds(std::string_view text, std::chrono::microseconds& out);

// Whether host can be the -H of a whois server: printable UTF-8 text as -q and -e must be, no
// "|" (which would cut the line into text and performance data), not longer than a host name can
// be, and by the address rule neither a port of its own nor an IPv6 address without square
// brackets. If not, why.
bool checkHost(const std::string& host, std::string& message);

// The probe's limits: the usual ones, with the timeout as the bound on the whole probe.
Limits limitsFor(const Options& options);

// The texts a good reply contains: the -e texts, or the marker.
std::span<const std::string_view> expectedTexts(const Options& options);

// What the probe is asked besides its limits: the family, the attempts for -v, the query and the
// texts to look for.
Request requestFor(const Options& options);

}  // namespace zentu::plugin
