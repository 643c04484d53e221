// check_zentu_whois's options, each once in one table, and the rules for their values.
#include "options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "address.h"

namespace zentu::plugin {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// Whether a number of seconds has a digit other than 0 past the sixth decimal, and is a number
// of seconds once they are cut.
bool finerThanAMicrosecond(std::string_view text) {
  // For "0.0000001" the point is at 1, so the first six decimals end before index 8 and the "1"
  // there is what counts as finer.
  const std::size_t point = text.find('.');
  // Also keeps the substr below in range: with six decimals or fewer nothing is left to look at.
  if (point == std::string_view::npos || text.size() <= point + 7) return false;
  const std::string_view finer = text.substr(point + 7);
  microseconds cut{};
  // "1.0000000" fails the second test, as its extra digit changes nothing. "1.0000000x" fails the
  // first and "x.0000001" the last, so both are left for takeSeconds to call no number at all.
  return finer.find_first_not_of("0123456789") == std::string_view::npos &&
         finer.find_first_not_of('0') != std::string_view::npos &&
         parseSeconds(text.substr(0, point + 7), cut);
}

// -4 and -6: the probe over one address family only.
template <int Family>
Parsed takeFamily(const char*, Options& options, std::string&) {
  // Assigns instead of combining, so when both -4 and -6 are taken the later one holds.
  options.family = Family;
  return Parsed::kRun;
}

template <int Family>
std::string familyHelp() {
  const std::string name = Family == AF_INET ? "IPv4" : "IPv6";
  return "    Probe over " + name + " only: a name's " + name + " addresses. No " + name +
         " address is CRITICAL.\n";
}

// The option's value as a number of seconds of at least least, or why not.
Parsed takeSeconds(const char* name, const char* text, microseconds least,
                   std::optional<microseconds>& out, std::string& message) {
  // The finer test has to come first: parseSeconds refuses such text too, and the user would then
  // read that it is not a number. out is set on success only, so a refused value leaves the
  // caller's setting as it was.
  microseconds seconds{};
  if (finerThanAMicrosecond(text)) {
    message = std::string(name) + ": '" + text + "' is finer than a microsecond";
  } else if (!parseSeconds(text, seconds)) {
    message = std::string(name) + ": '" + text + "' is not a number of seconds, as in 1.5";
  } else if (seconds < least) {
    // The wording fits a least of 1ms. Callers that pass 0s don't get here, because parseSeconds
    // has no way to read a negative number.
    message = std::string(name) + ": '" + text + "' is less than a millisecond";
  } else {
    out = seconds;
    return Parsed::kRun;
  }
  return Parsed::kBadUsage;
}

// A whole number of seconds as the help text writes it: "10".
std::string wholeSeconds(microseconds time) {
  // The cast cuts any fraction, so 1.5 s would read "1"; pass whole seconds.
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

std::string timeoutHelp() {
  // The numbers come from default-constructed Limits and Options, so the help follows when a
  // default changes.
  const Limits limits;
  return "    Bound on the whole probe (default " + wholeSeconds(Options{}.timeout) +
         "). Within it, name resolution and connecting\n"
         "    get at most " +
         wholeSeconds(limits.connect) + " s, and the reply at most " + wholeSeconds(limits.reply) +
         " s from the connection.\n";
}

std::string hostHelp() {
  return "    The whois server: a host name, an IPv4 address, or an IPv6 address in square\n"
         "    brackets ([2001:db8::43]). The port is -p's. A HOST with a port, a colon or a\n"
         "    square bracket out of place (as in an IPv6 address without brackets), bytes\n"
         "    that are no UTF-8, control characters, bidirectional marks or '|', or one\n"
         "    longer than a host name can be (" +
         std::to_string(kLongestHost) + " bytes) is UNKNOWN, and nothing is probed.\n";
}

// -q, -e and -X in the plugin's words: a refusal is UNKNOWN, the line names the texts, the
// phases go to the performance data.
std::string queryHelp() {
  return "    The query sent (default \"" + std::string(kQueryText) +
         "\"), followed by CR LF. One with control\n"
         "    characters or longer than " +
         std::to_string(kLongestQuery) + " bytes is UNKNOWN.\n";
}

std::string expectHelp() {
  return "    A text that makes the reply good, compared byte for byte (default \"" +
         std::string(stringToLookFor) +
         "\").\n"
         "    Repeatable, up to " +
         std::to_string(kMostExpected) +
         " texts: any one found is good. The line names the texts\n"
         "    found, or those missing and the reply's size. Expect a text that only a working\n"
         "    server's answer holds: a server that echoes the query \"" +
         std::string(kQueryText) + "\" also\n    returns \"" + std::string(stringToLookFor) +
         "\".\n";
}

std::string extendedHelp() {
  return "    For a complete reply, the phases of the probe after the performance data, in\n"
         "    seconds, adding up to time: time_resolve (until the address that connected\n"
         "    was known), time_connect (from then until connected), time_firstbyte (the\n"
         "    query sent and the first byte of the reply), time_transfer (the rest of the\n"
         "    reply); then size, the reply's bytes.\n";
}

using Row = OptionRow<Options>;
using Requested = RequestRows<Options>;

// A row holds the letter, the long name, the value's name in the help (nullptr when the option
// takes none), the handler and the help text. Handlers capture nothing and reach the options only
// through their arguments, which lets the table be a compile-time constant. kRun from a handler
// means the option was accepted.
constexpr std::array kOptions =
    std::to_array<Row>({
        {'h', "help", nullptr, [](const char*, Options&, std::string&) { return Parsed::kHelp; },
         [] { return std::string("    Print this help and exit\n"); }},
        {'V', "version", nullptr,
         [](const char*, Options&, std::string&) { return Parsed::kVersion; },
         [] { return std::string("    Print the version and exit\n"); }},
        {'H', "hostname", "HOST",
         [](const char* text, Options& options, std::string&) {
           // Stored unchecked: parseCommandLine runs checkHost once the scan is over, so of
           // several -H only the last is judged.
           options.hostname = text;
           return Parsed::kRun;
         },
         hostHelp},
        Requested::kPortRow,
        {'4', "use-ipv4", nullptr, takeFamily<AF_INET>, familyHelp<AF_INET>},
        {'6', "use-ipv6", nullptr, takeFamily<AF_INET6>, familyHelp<AF_INET6>},
        withHelp(Requested::kQueryRow, queryHelp),
        withHelp(Requested::kExpectRow, expectHelp),
        Requested::kAllRow,
        {'w', "warning", "SECONDS",
         [](const char* text, Options& options, std::string& message) {
           // A least of 0s lets "-w 0" through as a real threshold, which is different from
           // leaving warning empty.
           return takeSeconds("--warning", text, 0s, options.warning, message);
         },
         [] {
           return std::string(
               "    Response time above which the state is WARNING (decimals allowed)\n");
         }},
        {'c', "critical", "SECONDS",
         [](const char* text, Options& options, std::string& message) {
           return takeSeconds("--critical", text, 0s, options.critical, message);
         },
         [] {
           return std::string(
               "    Response time above which the state is CRITICAL (decimals allowed)\n");
         }},
        // The probe's deadlines count whole milliseconds.
        {
            't', "timeout", "SECONDS",
            [](const char* text, Options& options, std::string& message) {
              // options.timeout is no optional, so the value passes through a local one that stays
              // empty on a refusal, and the default survives. "-t 0.0005" is refused here, being
              // under 1ms.
              std::optional<microseconds> timeout;
              const Parsed parsed = takeSeconds("--timeout", text, 1ms, timeout, message);
              if (timeout) options.timeout = *timeout;
              return parsed;
            },
            timeoutHelp},
        withHelp(Requested::kExtendedRow, extendedHelp),
        {'v', "verbose", nullptr,
         [](const char*, Options& options, std::string&) {
           // Counted, though requestFor asks only whether it is above zero.
           ++options.verbosity;
           return Parsed::kRun;
         },
         [] {
           return std::string(
               "    After the line, each address tried, in order, with its result and time, when\n"
               "    it was known and when its attempt began and ended (from the start), then\n"
               "    the reply's size and where each text looked for begins in it; with -X, the\n"
               "    phases. Repeating it adds nothing.\n");
         }},
    });

// Both tables derive from kOptions at compile time, so a row added there needs no second entry
// here.
constexpr std::array kLongOptions = longOptions(kOptions);
constexpr std::array kShortOptions = shortOptions(kOptions);

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const OptionRow<Options>> optionRows() { return kOptions; }

Parsed parseCommandLine(int argc, char* argv[], Options& options, std::string& message) {
  const Parsed parsed = scanOptions(argc, argv, kOptions, kLongOptions.data(), kShortOptions.data(),
                                    options, message);
  // Help, version and bad usage leave before the host is looked at, which is why --help works
  // without -H.
  if (parsed != Parsed::kRun) return parsed;
  if (!options.hostname) {
    message = "--hostname HOST is required";
    return Parsed::kBadUsage;
  }
  return checkHost(*options.hostname, message) ? Parsed::kRun : Parsed::kBadUsage;
}

// The first rule broken gives the message, and message is written only on a refusal.
bool checkHost(const std::string& host, std::string& message) {
  const TextFault fault = textFault(host);
  if (fault != TextFault::kNone) {
    message = textRefusal(fault, "--hostname", "host");
    return false;
  }
  if (host.find('|') != std::string::npos) {
    message = "--hostname: a host cannot contain '|'";
    return false;
  }
  // 254 bytes pass when the last one is the root's dot, and are refused otherwise.
  if (host.size() > kLongestHost + (host.ends_with('.') ? 1 : 0)) {
    message =
        "--hostname: longer than a host name can be (" + std::to_string(kLongestHost) + " bytes)";
    return false;
  }
  HostPort where;
  std::string failure;
  if (splitHostPort(whoisAddress(host), where, failure)) return true;
  // The host is already refused at this point; what follows only picks the most helpful words. The
  // IPv6 test precedes the port test because "::1" also ends in a colon and digits. The splitter's
  // own reason is the last resort.
  in6_addr ipv6{};
  const std::string quoted = "--hostname: '" + host + "'";
  if (inet_pton(AF_INET6, host.c_str(), &ipv6) == 1) {
    message = quoted + " is an IPv6 address without square brackets, as in [::1]";
  } else if (endsInPort(host)) {
    message = quoted + " carries a port; give the port with --port";
  } else {
    message = quoted + ": " + failure;
  }
  return false;
}

// Works in integers throughout, so no binary rounding creeps in. "1.5" collects micros 15 with
// decimals 1, then five multiplications by ten give 1500000. out is written only on success.
bool parseSeconds(std::string_view text, microseconds& out) {
  std::int64_t micros = 0;
  int decimals = -1;  // none yet; counts the digits after the point once it is seen
  bool digits = false;
  for (const char c : text) {
    // A second point doesn't match here and falls to the digit test, which refuses it.
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digits = true;
    if (decimals >= 6) {
      if (c != '0') return false;  // finer than a microsecond: nothing to drop it to
      continue;
    }
    // Leaves room for the largest digit, 9, so the multiplication and addition below cannot
    // overflow.
    if (micros > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return false;
    micros = micros * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  // Refuses "" and ".", which hold no digit that could have failed above.
  if (!digits) return false;
  // Scales to microseconds by the decimals not given: "10" is multiplied six times to 10000000,
  // ".25" four times to 250000. The check inside catches whole numbers that fitted before scaling
  // but not after.
  for (int i = decimals < 0 ? 0 : decimals; i < 6; ++i) {
    if (micros > std::numeric_limits<std::int64_t>::max() / 10) return false;
    micros *= 10;
  }
  out = microseconds(micros);
  return true;
}

Limits limitsFor(const Options& options) {
  // Connect and reply keep their defaults. Rounding up means the bound is not shorter than asked:
  // 1.0005 s becomes 1001 ms.
  Limits limits;
  // A day is longer than any probe can take, and keeps the deadline arithmetic in range: the
  // probe's start plus the longest -t, in the clock's nanoseconds, would overflow into the past.
  limits.overall =
      std::chrono::ceil<std::chrono::milliseconds>(std::min<microseconds>(options.timeout, 24h));
  return limits;
}

// A span owns nothing, so what it views must outlive it; main keeps options alive through both the
// probe and the formatting.
std::span<const std::string_view> expectedTexts(const Options& options) {
  return zentu::expectedTexts(options.request);
}

Request requestFor(const Options& options) {
  // The family stays AF_UNSPEC when neither -4 nor -6 was given.
  return {.family = options.family,
          .listAttempts = options.verbosity > 0,
          .query = options.request.query,
          .expected = expectedTexts(options),
          .all = options.request.all};
}

}  // namespace zentu::plugin
