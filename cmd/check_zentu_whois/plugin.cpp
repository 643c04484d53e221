// Parses the plugin's options, judges the outcome against the thresholds and formats its line.
#include "plugin.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include <getopt.h>

namespace zentu::plugin {
namespace {

using namespace std::chrono_literals;

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// value / 10^decimals with exactly that many decimals: (37, 3) gives "0.037".
void appendFixed(std::string& out, std::int64_t value, int decimals) {
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  appendNumber(out, value / scale);
  out += '.';
  const std::string fraction = std::to_string(value % scale + scale);
  out.append(fraction, 1, std::string::npos);
}

void appendSeconds(std::string& out, std::optional<Seconds> seconds) {
  if (seconds) appendFixed(out, seconds->count(), 6);
}

const char* stateWord(Status status) {
  switch (status) {
    case kOk:
      return "OK";
    case kWarning:
      return "WARNING";
    case kCritical:
      return "CRITICAL";
    case kUnknown:
      break;
  }
  return "UNKNOWN";
}

// The option's value as a number of seconds of at least least, or why not.
bool takeSeconds(const char* name, const char* text, Seconds least, Seconds& out,
                 std::string& message) {
  if (!parseSeconds(text, out)) {
    message = std::string(name) + ": '" + text + "' is not a number of seconds, as in 1.5";
    return false;
  }
  if (out < least) {
    message = std::string(name) + ": '" + text + "' is less than a millisecond";
    return false;
  }
  return true;
}

// What getopt_long refused: an unknown option, a missing value, or a value where none belongs.
std::string refusal(int result, int argc, char* argv[]) {
  const std::string token = optind > 0 && optind <= argc ? argv[optind - 1] : "";
  const bool longForm = token.rfind("--", 0) == 0;
  const std::string name = longForm ? token.substr(0, token.find('=')) : token;
  if (result == ':') return "option " + name + " needs a value";
  if (optopt == 0) return "unknown option " + name;
  if (longForm && (optopt == 'h' || optopt == 'V')) return "option " + name + " takes no value";
  return std::string("unknown option -") + static_cast<char>(optopt);
}

}  // namespace

bool parseSeconds(std::string_view text, Seconds& out) {
  std::int64_t micros = 0;
  int decimals = -1;  // none yet; counts the digits after the point once it is seen
  bool digits = false;
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digits = true;
    if (decimals >= 6) continue;
    if (micros > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return false;
    micros = micros * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (!digits) return false;
  for (int i = decimals < 0 ? 0 : decimals; i < 6; ++i) {
    if (micros > std::numeric_limits<std::int64_t>::max() / 10) return false;
    micros *= 10;
  }
  out = Seconds(micros);
  return true;
}

Parsed parseCommandLine(int argc, char* argv[], Options& options, std::string& message) {
  static const option longOptions[] = {{"hostname", required_argument, nullptr, 'H'},
                                       {"warning", required_argument, nullptr, 'w'},
                                       {"critical", required_argument, nullptr, 'c'},
                                       {"timeout", required_argument, nullptr, 't'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 0;  // a fresh scan, also when called again
  bool haveHost = false;
  Seconds seconds{};
  for (int c; (c = getopt_long(argc, argv, ":H:w:c:t:hV", longOptions, nullptr)) != -1;) {
    switch (c) {
      case 'H':
        options.hostname = optarg;
        haveHost = true;
        break;
      case 'w':
        if (!takeSeconds("--warning", optarg, 0s, seconds, message)) return Parsed::kBadUsage;
        options.warning = seconds;
        break;
      case 'c':
        if (!takeSeconds("--critical", optarg, 0s, seconds, message)) return Parsed::kBadUsage;
        options.critical = seconds;
        break;
      case 't':  // the probe's deadlines count whole milliseconds
        if (!takeSeconds("--timeout", optarg, 1ms, seconds, message)) return Parsed::kBadUsage;
        options.timeout = seconds;
        break;
      case 'h':
        return Parsed::kHelp;
      case 'V':
        return Parsed::kVersion;
      default:
        message = refusal(c, argc, argv);
        return Parsed::kBadUsage;
    }
  }
  if (optind < argc) {
    message = std::string("unexpected argument '") + argv[optind] + "'";
    return Parsed::kBadUsage;
  }
  if (!haveHost) {
    message = "--hostname HOST is required";
    return Parsed::kBadUsage;
  }
  return Parsed::kRun;
}

Limits limitsFor(const Options& options) {
  Limits limits;
  // A day is longer than any probe can take, and keeps the deadline arithmetic in range.
  limits.overall =
      std::chrono::ceil<std::chrono::milliseconds>(std::min<Seconds>(options.timeout, 24h));
  return limits;
}

Status judge(const Outcome& outcome, const Options& options) {
  if (!outcome.available()) return kCritical;
  const Seconds taken = std::chrono::milliseconds(outcome.responseTime);
  if (options.critical && taken > *options.critical) return kCritical;
  if (options.warning && taken > *options.warning) return kWarning;
  return kOk;
}

std::string formatLine(const Outcome& outcome, const std::string& whoisServer,
                       const Options& options, Status status) {
  std::string line(kServiceLabel);
  line += ' ';
  line += stateWord(status);
  line += " - ";
  line += describe(outcome, whoisServer);
  if (outcome.available()) {
    line += " in ";
    appendFixed(line, outcome.responseTime, 3);
    line += " s";
  }
  line += " | ";
  line += kTimeLabel;
  line += '=';
  appendFixed(line, outcome.responseTime * 1000, 6);
  line += "s;";
  appendSeconds(line, options.warning);
  line += ';';
  appendSeconds(line, options.critical);
  line += ";0.000000;";
  appendSeconds(line, options.timeout);
  line += ' ';
  line += kAvailableLabel;
  line += outcome.available() ? "=1;;;0;1\n" : "=0;;;0;1\n";
  return line;
}

std::string formatUsageError(std::string_view message) {
  std::string line(kServiceLabel);
  line += " UNKNOWN - ";
  line += message;
  line += '\n';
  return line;
}

std::string versionLine() { return std::string(kName) + " " + ZENTU_VERSION + "\n"; }

std::string helpText() {
  return versionLine() +
         "Checks that a whois server (RFC 3912, TCP port 43) answers the query \"alive@whois\"\n"
         "with a reply that contains \"alive\", and reports the response time as performance "
         "data.\n"
         "\n"
         "Usage: check_zentu_whois -H HOST [-w SECONDS] [-c SECONDS] [-t SECONDS]\n"
         "\n"
         "Options:\n"
         " -h, --help\n"
         "    Print this help and exit\n"
         " -V, --version\n"
         "    Print the version and exit\n"
         " -H, --hostname=HOST\n"
         "    The whois server: a host name, an IPv4 address, or an IPv6 address in square\n"
         "    brackets ([2001:db8::43]). Port 43 is appended.\n"
         " -w, --warning=SECONDS\n"
         "    Response time above which the state is WARNING (decimals allowed)\n"
         " -c, --critical=SECONDS\n"
         "    Response time above which the state is CRITICAL (decimals allowed)\n"
         " -t, --timeout=SECONDS\n"
         "    Bound on the whole probe (default 20). Within it, name resolution and connecting\n"
         "    get at most 10 s, and the reply at most 10 s from the connection.\n"
         "\n"
         "Every failed probe is CRITICAL. Exit status: 0 OK, 1 WARNING, 2 CRITICAL,\n"
         "3 UNKNOWN (an unusable command line, this help, or the version).\n";
}

}  // namespace zentu::plugin
