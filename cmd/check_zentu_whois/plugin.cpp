// Parses the plugin's options, judges the outcome against the thresholds and formats its line.
#include "plugin.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>

#include "address.h"

namespace zentu::plugin {
namespace {

using namespace std::chrono_literals;

// A host name has at most 253 bytes, one more with the root's final dot.
constexpr std::size_t kLongestHost = 253;
// A whois query is a name or a handle with a few flags: even a long one is a few dozen bytes.
constexpr std::size_t kLongestQuery = 512;
// A text to look for is named in the line, which it must not swamp.
constexpr std::size_t kLongestExpected = 512;
constexpr unsigned kHighestPort = 65535;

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

// Whether a number of seconds has a digit other than 0 past the sixth decimal.
bool finerThanAMicrosecond(std::string_view text) {
  const std::size_t point = text.find('.');
  return point != std::string_view::npos && text.size() > point + 7 &&
         text.find_first_not_of('0', point + 7) != std::string_view::npos;
}

// The option's value as a number of seconds of at least least, or why not.
bool takeSeconds(const char* name, const char* text, Seconds least, Seconds& out,
                 std::string& message) {
  if (!parseSeconds(text, out)) {
    message = std::string(name) + ": '" + text + "' is not a number of seconds, as in 1.5";
    return false;
  }
  if (finerThanAMicrosecond(text)) {
    message = std::string(name) + ": '" + text + "' is finer than a microsecond";
    return false;
  }
  if (out < least) {
    message = std::string(name) + ": '" + text + "' is less than a millisecond";
    return false;
  }
  return true;
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The option's value as a TCP port, 1 to 65535, or why not.
bool takePort(const char* text, unsigned& out, std::string& message) {
  const std::string_view digits(text);
  unsigned port = 0;
  if (!allDigits(digits) ||
      std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc() ||
      port < 1 || port > kHighestPort) {
    message = std::string("--port: '") + text + "' is not a port number, 1 to " +
              std::to_string(kHighestPort);
    return false;
  }
  out = port;
  return true;
}

// The query line for the option's text, its line end added, or why it cannot be one.
bool takeQuery(const char* text, std::string& out, std::string& message) {
  const std::string_view query(text);
  if (hasControlCharacter(query)) {
    message = "--query: a query cannot contain control characters; its line end is added";
    return false;
  }
  if (query.size() > kLongestQuery) {
    message = "--query: longer than a query can be (" + std::to_string(kLongestQuery) + " bytes)";
    return false;
  }
  out = query;
  out += kQueryLineEnd;
  return true;
}

// Adds the option's text to those looked for, unless it is there already, or says why not: a
// text the line could not name as it is, or one too many.
bool takeExpected(const char* text, std::vector<std::string_view>& out, std::string& message) {
  const std::string_view expected(text);
  if (expected.empty()) {
    message = "--expect: an empty text would be found in every reply";
  } else if (hasControlCharacter(expected)) {
    message = "--expect: a text cannot contain control characters";
  } else if (expected.find('|') != std::string_view::npos) {
    message = "--expect: a text cannot contain '|'";
  } else if (expected.size() > kLongestExpected) {
    message = "--expect: longer than a text to look for can be (" +
              std::to_string(kLongestExpected) + " bytes)";
  } else if (std::find(out.begin(), out.end(), expected) != out.end()) {
    return true;
  } else if (out.size() == kMostExpected) {
    message = "--expect: at most " + std::to_string(kMostExpected) + " texts";
  } else {
    out.push_back(expected);
    return true;
  }
  return false;
}

// The options, each once: its long name, whether it takes a value, its letter. getopt_long's
// table, its option string and the options without a value all come from this list.
struct PluginOption {
  const char* name;
  bool value;
  char letter;
};

constexpr PluginOption kOptions[] = {
    {"hostname", true, 'H'},  {"warning", true, 'w'},
    {"critical", true, 'c'},  {"timeout", true, 't'},
    {"use-ipv4", false, '4'}, {"use-ipv6", false, '6'},
    {"verbose", false, 'v'},  {"help", false, 'h'},
    {"version", false, 'V'},  {"port", true, 'p'},
    {"query", true, 'q'},     {"expect", true, 'e'},
    {"all", false, 'A'},      {"extended-perfdata", false, 'X'},
};
constexpr std::size_t kOptionCount = std::size(kOptions);

// getopt_long's table of the options, ended by its empty entry, and the option string: a missing
// value reported as ':', then each letter, ':' after one with a value. Both are made when the
// program is compiled, so that nothing guards their making at run time.
constexpr std::array<option, kOptionCount + 1> kLongOptions = [] {
  std::array<option, kOptionCount + 1> all{};
  for (std::size_t i = 0; i < kOptionCount; ++i)
    all[i] = {kOptions[i].name, kOptions[i].value ? required_argument : no_argument, nullptr,
              kOptions[i].letter};
  return all;
}();

constexpr std::size_t kValueCount = std::count_if(
    std::begin(kOptions), std::end(kOptions), [](const PluginOption& each) { return each.value; });

constexpr std::array<char, 1 + kOptionCount + kValueCount + 1> kShortOptions = [] {
  std::array<char, 1 + kOptionCount + kValueCount + 1> all{};
  std::size_t at = 0;
  all[at++] = ':';
  for (const PluginOption& each : kOptions) {
    all[at++] = each.letter;
    if (each.value) all[at++] = ':';
  }
  return all;
}();

bool takesNoValue(int letter) {
  return std::any_of(std::begin(kOptions), std::end(kOptions), [&](const PluginOption& each) {
    return each.letter == letter && !each.value;
  });
}

// What getopt_long refused: an unknown option, a missing value, or a value where none belongs.
std::string refusal(int result, int argc, char* argv[]) {
  const std::string token = optind > 0 && optind <= argc ? argv[optind - 1] : "";
  const bool longForm = token.rfind("--", 0) == 0;
  const std::string name = longForm ? token.substr(0, token.find('=')) : token;
  if (result == ':') return "option " + name + " needs a value";
  if (optopt == 0) return "unknown option " + name;
  if (longForm && takesNoValue(optopt)) return "option " + name + " takes no value";
  return std::string("unknown option -") + static_cast<char>(optopt);
}

// A whole number of seconds as the help text writes it: "10".
std::string wholeSeconds(std::chrono::microseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

// Whether a complete reply was read, so that the probe has a response time to report.
bool replied(const Outcome& outcome) {
  return outcome.row == Row::kAlive || outcome.row == Row::kNoMarker;
}

// "812 bytes", "1 byte".
void appendSize(std::string& out, std::size_t bytes) {
  appendNumber(out, static_cast<std::int64_t>(bytes));
  out += bytes == 1 ? " byte" : " bytes";
}

// The -e texts found in the reply (or missing from it), quoted, in the order given and joined
// as a sentence joins them: "'a'", "'a' and 'b'", "'a', 'b' or 'c'".
std::string listTexts(const Options& options, const Outcome& outcome, bool found,
                      std::string_view lastJoint) {
  std::vector<std::string_view> texts;
  for (std::size_t i = 0; i < options.expected.size(); ++i)
    if ((outcome.foundAt[i] != kMissing) == found) texts.push_back(options.expected[i]);
  std::string list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) list += i + 1 == texts.size() ? lastJoint : ", ";
    list += '\'';
    list += texts[i];
    list += '\'';
  }
  return list;
}

// What the line says happened: the probe's words, or with -e for a complete reply the texts
// found, or those missing and the reply's size.
std::string verdictWords(const Outcome& outcome, const std::string& whoisServer,
                         const Options& options) {
  if (options.expected.empty() || !replied(outcome)) return describe(outcome, whoisServer);
  if (outcome.available()) return "whois replied " + listTexts(options, outcome, true, " and ");
  std::string words = "no " + listTexts(options, outcome, false, " or ") + " in the reply (";
  appendSize(words, outcome.replySize);
  return words + ")";
}

// The four phases of a complete reply in microseconds: resolve, connect, first byte, transfer.
std::array<std::int64_t, 4> phases(const Outcome& outcome) {
  return {outcome.resolvedAt, outcome.connectedAt - outcome.resolvedAt,
          outcome.firstByteAt - outcome.connectedAt,
          outcome.responseMicroseconds - outcome.firstByteAt};
}

// " time_resolve=0.000012s;;;0.000000 ... size=812B;;;0", after the other performance data.
void appendExtendedPerfdata(std::string& line, const Outcome& outcome) {
  const std::array<std::int64_t, 4> taken = phases(outcome);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    line += ' ';
    line += kPhaseLabels[i];
    line += '=';
    appendFixed(line, taken[i], 6);
    line += "s;;;0.000000";
  }
  line += ' ';
  line += kSizeLabel;
  line += '=';
  appendNumber(line, static_cast<std::int64_t>(outcome.replySize));
  line += "B;;;0";
}

// "phases: resolve 0.000012 s, connect 0.000150 s, first byte 0.000310 s, transfer 0.000021 s".
void appendPhaseNames(std::string& text, const Outcome& outcome) {
  if (!replied(outcome)) return;
  const std::array<std::int64_t, 4> taken = phases(outcome);
  text += "phases:";
  for (std::size_t i = 0; i < taken.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += kPhaseNames[i];
    text += ' ';
    appendFixed(text, taken[i], 6);
    text += " s";
  }
  text += '\n';
}

// The texts a good reply contains: the -e texts, or the marker.
std::span<const std::string_view> expectedTexts(const Options& options) {
  if (options.expected.empty()) return kMarkers;
  return options.expected;
}

}  // namespace

bool checkHost(const std::string& host, std::string& message) {
  if (hasControlCharacter(host)) {
    message = "--hostname: a host cannot contain control characters";
    return false;
  }
  if (host.find('|') != std::string::npos) {
    message = "--hostname: a host cannot contain '|'";
    return false;
  }
  if (host.size() > kLongestHost + (host.ends_with('.') ? 1 : 0)) {
    message = "--hostname: longer than a host name can be (253 bytes)";
    return false;
  }
  HostPort where;
  std::string failure;
  if (splitHostPort(whoisAddress(host), where, failure)) return true;
  in6_addr ipv6{};
  const std::size_t colon = host.rfind(':');
  const std::string_view after = std::string_view(host).substr(colon + 1);
  const std::string quoted = "--hostname: '" + host + "'";
  if (inet_pton(AF_INET6, host.c_str(), &ipv6) == 1) {
    message = quoted + " is an IPv6 address without square brackets, as in [::1]";
  } else if (allDigits(after) && (host.front() != '[' || host[colon - 1] == ']')) {
    message = quoted + " carries a port; give the port with --port";
  } else {
    message = quoted + ": " + failure;
  }
  return false;
}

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
  opterr = 0;
  optind = 0;  // a fresh scan, also when called again
  bool haveHost = false;
  Seconds seconds{};
  for (int c;
       (c = getopt_long(argc, argv, kShortOptions.data(), kLongOptions.data(), nullptr)) != -1;) {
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
      case '4':
        options.family = AF_INET;
        break;
      case '6':
        options.family = AF_INET6;
        break;
      case 'v':
        ++options.verbosity;
        break;
      case 'p':
        if (!takePort(optarg, options.port, message)) return Parsed::kBadUsage;
        break;
      case 'q':
        if (!takeQuery(optarg, options.query, message)) return Parsed::kBadUsage;
        break;
      case 'e':
        if (!takeExpected(optarg, options.expected, message)) return Parsed::kBadUsage;
        break;
      case 'A':
        options.all = true;
        break;
      case 'X':
        options.extended = true;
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
  return checkHost(options.hostname, message) ? Parsed::kRun : Parsed::kBadUsage;
}

Limits limitsFor(const Options& options) {
  Limits limits;
  // A day is longer than any probe can take, and keeps the deadline arithmetic in range.
  limits.overall =
      std::chrono::ceil<std::chrono::milliseconds>(std::min<Seconds>(options.timeout, 24h));
  return limits;
}

Request requestFor(const Options& options) {
  return {.family = options.family,
          .listAttempts = options.verbosity > 0,
          .query = options.query,
          .expected = expectedTexts(options),
          .all = options.all};
}

Status judge(const Outcome& outcome, const Options& options) {
  if (!outcome.available()) return kCritical;
  const Seconds taken(outcome.responseMicroseconds);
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
  line += verdictWords(outcome, whoisServer, options);
  if (outcome.available()) {
    line += " in ";
    appendFixed(line, outcome.responseMilliseconds(), 3);
    line += " s";
  }
  line += '|';
  if (replied(outcome)) {  // else no value at all: a gap in a graph, not a fast probe
    line += kTimeLabel;
    line += '=';
    appendFixed(line, outcome.responseMicroseconds, 6);
    line += "s;";
    appendSeconds(line, options.warning);
    line += ';';
    appendSeconds(line, options.critical);
    line += ";0.000000;";
    appendSeconds(line, options.timeout);
    line += ' ';
  }
  line += kAvailableLabel;
  line += outcome.available() ? "=1;;;0;1" : "=0;;;0;1";
  if (options.extended && replied(outcome)) appendExtendedPerfdata(line, outcome);
  line += '\n';
  return line;
}

std::string formatLongOutput(const Outcome& outcome, const Options& options) {
  std::string text;
  if (options.verbosity == 0) return text;
  for (const Tried& tried : outcome.tried) {
    text += tried.address + ": " + tried.result + " (";
    appendFixed(text, tried.took.count(), 6);
    text += " s)\n";
  }
  if (outcome.row == Row::kConnectFailed || outcome.row == Row::kNotSent) return text;
  text += "reply: ";
  appendSize(text, outcome.replySize);
  if (outcome.row == Row::kNotRead) return text + " read before the failure\n";
  const std::span<const std::string_view> texts = expectedTexts(options);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    text += outcome.foundAt[i] == kMissing ? ", no '" : ", '";
    text += texts[i];
    text += '\'';
    if (outcome.foundAt[i] == kMissing) continue;
    text += " at offset ";
    appendNumber(text, static_cast<std::int64_t>(outcome.foundAt[i]));
  }
  text += '\n';
  if (options.extended) appendPhaseNames(text, outcome);
  return text;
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
  const Limits limits;
  return versionLine() +
         "Checks that a whois server (RFC 3912, TCP port 43) answers the query \"alive@whois\"\n"
         "with a reply that contains \"alive\", and reports the response time as performance "
         "data.\n"
         "Any other whois server: -p, -q and -e give its port, a query it answers and a text\n"
         "that its answer holds.\n"
         "\n"
         "Usage: check_zentu_whois -H HOST [-4|-6] [-p PORT] [-q QUERY] [-e TEXT]... [-A]\n"
         "                         [-w SECONDS] [-c SECONDS] [-t SECONDS] [-X] [-v]\n"
         "\n"
         "Options:\n"
         " -h, --help\n"
         "    Print this help and exit\n"
         " -V, --version\n"
         "    Print the version and exit\n"
         " -H, --hostname=HOST\n"
         "    The whois server: a host name, an IPv4 address, or an IPv6 address in square\n"
         "    brackets ([2001:db8::43]). The port is -p's. A HOST with a port, control\n"
         "    characters or '|', an IPv6 address without brackets, or one longer than a host\n"
         "    name can be (253 bytes) is UNKNOWN, and nothing is probed.\n"
         " -p, --port=PORT\n"
         "    The server's TCP port, 1 to 65535 (default 43; RWhois uses 4321)\n"
         " -4, --use-ipv4\n"
         "    Probe over IPv4 only: a name's IPv4 addresses. No IPv4 address is CRITICAL.\n"
         " -6, --use-ipv6\n"
         "    Probe over IPv6 only: a name's IPv6 addresses. No IPv6 address is CRITICAL.\n"
         " -q, --query=QUERY\n"
         "    The query sent (default \"alive@whois\"), followed by CR LF. One with control\n"
         "    characters or longer than " +
         std::to_string(kLongestQuery) +
         " bytes is UNKNOWN.\n"
         " -e, --expect=TEXT\n"
         "    A text that makes the reply good, compared byte for byte (default \"alive\").\n"
         "    Repeatable, up to " +
         std::to_string(kMostExpected) +
         " texts: any one found is good. The line names the texts\n"
         "    found, or those missing and the reply's size. Expect a text that only a working\n"
         "    server's answer holds: a server that echoes the query \"alive@whois\" also\n"
         "    returns \"alive\".\n"
         " -A, --all\n"
         "    Every -e text must be in the reply.\n"
         " -w, --warning=SECONDS\n"
         "    Response time above which the state is WARNING (decimals allowed)\n"
         " -c, --critical=SECONDS\n"
         "    Response time above which the state is CRITICAL (decimals allowed)\n"
         " -t, --timeout=SECONDS\n"
         "    Bound on the whole probe (default " +
         wholeSeconds(Options{}.timeout) +
         "). Within it, name resolution and connecting\n"
         "    get at most " +
         wholeSeconds(limits.connect) + " s, and the reply at most " + wholeSeconds(limits.reply) +
         " s from the connection.\n"
         " -X, --extended-perfdata\n"
         "    For a complete reply, the phases of the probe after the performance data, in\n"
         "    seconds, adding up to time: time_resolve (until the first address is tried),\n"
         "    time_connect, time_firstbyte (the query sent and the first byte of the reply),\n"
         "    time_transfer (the rest of the reply); then size, the reply's bytes.\n"
         " -v, --verbose\n"
         "    After the line, each address tried, in order, with its result and time, then\n"
         "    the reply's size and where each text looked for begins in it; with -X, the\n"
         "    phases. Repeating it adds nothing.\n"
         "\n"
         "Performance data: time, the response time in seconds with microseconds, absent\n"
         "when the probe failed before a complete reply; available, 1 or 0. An address that\n"
         "stands for any address (0.0.0.0, [::]) is never connected to.\n"
         "\n"
         "Every failed probe is CRITICAL. Exit status: 0 OK, 1 WARNING, 2 CRITICAL,\n"
         "3 UNKNOWN (an unusable command line, this help, or the version).\n";
}

}  // namespace zentu::plugin
