// check_zentu_whois end to end against scripted loopback whois servers, plus its exact formats.
#include <optional>
#include <regex>

#include <gtest/gtest.h>
#include <unistd.h>

#include "plugin.h"
#include "run.h"
#include "sandbox.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using Kind = Script::Kind;
using Dns = StubNameServer::Mode;
using plugin::Seconds;

Captured runPlugin(const std::vector<std::string>& arguments) {
  return runProgram(programPath(), arguments, {"PATH=/usr/bin:/bin"});
}

// The state a run must end in; the response time is taken from the line itself and must lie
// within the run. A probe that failed before a complete reply has no time at all.
struct Line {
  std::string state;        // "OK", "WARNING", "CRITICAL"
  std::string description;  // as zentu-whois's log record words it
  bool alive;
  bool measured;
  std::string thresholds = ";";  // "W;C" as the perfdata must carry them
  std::string timeout = "20.000000";
  int status = 0;
  std::string longOutput{};  // what -v adds after the line, each "(S s)" written "(T s)"
};

// value / 10^decimals with that many decimals: (1234, 6) gives "0.001234".
std::string fixed(std::int64_t value, int decimals) {
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  return std::to_string(value / scale) + "." + std::to_string(value % scale + scale).substr(1);
}

// Checks stdout, stderr and the exit status byte for byte; returns the reported microseconds.
std::int64_t expectLine(const Captured& run, const Line& want) {
  static const std::regex time("\\|time=(\\d+)\\.(\\d{6})s;");
  static const std::regex attemptTime("\\(\\d+\\.\\d{6} s\\)");
  const std::size_t end = run.out.find('\n');
  const std::string first = run.out.substr(0, end == std::string::npos ? end : end + 1);
  std::smatch m;
  std::int64_t us = 0;
  if (!want.measured) {
  } else if (std::regex_search(first, m, time)) {
    us = std::stoll(m[1]) * 1'000'000 + std::stoll(m[2]);
    EXPECT_LE(us, std::chrono::microseconds(run.elapsed).count()) << run.out;
  } else {
    ADD_FAILURE() << "no response time in \"" << run.out << "\"";
  }
  const std::string perfTime = want.measured ? "time=" + fixed(us, 6) + "s;" + want.thresholds +
                                                   ";0.000000;" + want.timeout + " "
                                             : "";
  EXPECT_EQ(first, "WHOIS " + want.state + " - " + want.description +
                       (want.alive ? " in " + fixed(us / 1000, 3) + " s" : "") + "|" + perfTime +
                       "available=" + (want.alive ? "1" : "0") + ";;;0;1\n");
  EXPECT_EQ(std::regex_replace(run.out.substr(first.size()), attemptTime, "(T s)"),
            want.longOutput);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, want.status);
  return us;
}

const Line kOk{"OK", "whois replied 'alive'", true, true};
const Line kNoMarker{"CRITICAL", "whois did not reply 'alive'", false, true, ";", "20.000000", 2};

Line critical(const std::string& description, const std::string& timeout = "20.000000") {
  return {"CRITICAL", description, false, false, ";", timeout, 2};
}
Line connectFailure(const std::string& address, const std::string& why,
                    const std::string& timeout = "20.000000") {
  return critical("could not connect to " + address + ": " + why, timeout);
}
Line readFailure(const std::string& why, const std::string& timeout = "20.000000") {
  return critical("could not read data from whois: " + why, timeout);
}
Line delayed(const std::string& state, const std::string& thresholds, int status) {
  return {state, "whois replied 'alive'", true, true, thresholds, "20.000000", status};
}
Line verbose(Line line, const std::string& longOutput) {
  line.longOutput = longOutput;
  return line;
}

// A name of exactly the longest length a host name can have, and one with a final dot.
const std::string kLongestName = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                 std::string(63, 'c') + "." + std::string(61, 'd');

// One probe: what stands on the loopback side, how the plugin is called, what must come out.
struct PluginCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string serverAddress;  // a scripted server here, or none
  Script script;
  std::string fullAddress;  // a listener with a full accept queue here, or none
  Dns dns;
  Line want;
  bool queried;  // whether the scripted server must have read the query
  std::chrono::milliseconds minDuration{0};
  std::chrono::milliseconds minElapsed{0};
  std::chrono::milliseconds maxElapsed{5s};
};

void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

const Script kAliveReply = reply({"alive\r\n"});

const PluginCase kPluginCases[] = {
    {"MarkerWhole",
     {"--hostname", "127.0.0.2"},
     "127.0.0.2",
     reply({"% test whois server\r\ndomain: alive\r\n"}),
     "",
     Dns::kNoSuchName,
     kOk,
     true},
    {"MarkerSplitAcrossSegments",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     reply({"% test whois server\r\nali", "ve\r\n"}, 0ms, 150ms),
     "",
     Dns::kNoSuchName,
     kOk,
     true,
     150ms},
    {"MarkerInsideAWord",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     reply({"status: unaliveness"}),
     "",
     Dns::kNoSuchName,
     kOk,
     true},
    {"NoMarker",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     reply({"% no entries found\r\n"}),
     "",
     Dns::kNoSuchName,
     kNoMarker,
     true},
    {"OnlyOtherCases",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     reply({"ALIVE\r\nAlive\r\naLiVe\r\n"}),
     "",
     Dns::kNoSuchName,
     kNoMarker,
     true},
    {"ClosedWithoutData",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     reply({}),
     "",
     Dns::kNoSuchName,
     kNoMarker,
     true},
    {"MarkerThenReset",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kReplyThenReset, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("Connection reset by peer"),
     true},
    {"NeverCloses",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kNeverClose, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("reply not complete within the 10 s limit"),
     true,
     0ms,
     9900ms,
     15s},
    {"NeverClosesWithinTheTimeout",
     {"-H", "127.0.0.2", "-t", "1.5"},
     "127.0.0.2",
     {Kind::kNeverClose, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("reply not complete within the 1500 ms limit", "1.500000"),
     true,
     0ms,
     1400ms,
     4s},
    {"EndlessStream",
     {"-H", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kEndless, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("reply longer than the limit of 1048576 bytes"),
     true},
    {"AcceptQueueFullWithinTheTimeout",
     {"-H", "127.0.0.3", "--timeout", "2"},
     "",
     {},
     "127.0.0.3",
     Dns::kNoSuchName,
     connectFailure("127.0.0.3:43", "no answer within the 2 s limit", "2.000000"),
     false,
     0ms,
     1900ms,
     5s},
    {"NameServerNeverAnswers",
     {"-H", "silent.test"},
     "",
     {},
     "",
     Dns::kSilent,
     connectFailure("silent.test:43", "lookup silent.test: no answer within the 10 s limit"),
     false,
     0ms,
     9900ms,
     15s},
    {"NameServerNeverAnswersWithinTheTimeout",
     {"-H", "silent.test", "-t2"},
     "",
     {},
     "",
     Dns::kSilent,
     connectFailure("silent.test:43", "lookup silent.test: no answer within the 2 s limit",
                    "2.000000"),
     false,
     0ms,
     1900ms,
     5s},
    {"TimeoutLongerThanBothPhases",
     {"-H", "127.0.0.2", "-t", "60"},
     "127.0.0.2",
     {Kind::kNeverClose, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("reply not complete within the 10 s limit", "60.000000"),
     true,
     0ms,
     9900ms,
     15s},
    {"FirstAddressDeadSecondLive",
     {"-H", "dead-first.test"},
     "127.0.0.1",
     kAliveReply,
     "::1",
     Dns::kNoSuchName,
     kOk,
     true,
     250ms,
     0ms,
     2s},
    {"NameFromHostsFile",
     {"--hostname=whois.test"},
     "127.0.0.2",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     kOk,
     true},
    {"Refused",
     {"-H127.0.0.2"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("127.0.0.2:43", "Connection refused"),
     false},
    {"RefusedByName",
     {"-H", "whois.test"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("whois.test:43", "connect to 127.0.0.2:43: Connection refused"),
     false},
    {"RefusedOnEveryAddress",
     {"-H", "localhost"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("localhost:43",
                    "connect to [::1]:43: Connection refused; "
                    "connect to 127.0.0.1:43: Connection refused"),
     false},
    {"Unresolvable",
     {"-H", "nosuch.test"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("nosuch.test:43", "lookup nosuch.test: Name or service not known"),
     false},
    // Addresses that stand for "any" would reach whatever listens on this machine.
    {"UnspecifiedIpv4",
     {"-H", "0.0.0.0"},
     "127.0.0.1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("0.0.0.0:43", "0.0.0.0 is not a server address"),
     false},
    {"UnspecifiedIpv6",
     {"-H", "[::]", "-v"},
     "::1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     verbose(connectFailure("[::]:43", ":: is not a server address"),
             "[::]:43: :: is not a server address (T s)\n"),
     false},
    // The longest host name passes to the resolver, with or without the final dot.
    {"LongestHostName",
     {"-H", kLongestName},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure(kLongestName + ":43", "lookup " + kLongestName + ": Name or service not known"),
     false},
    {"LongestHostNameWithFinalDot",
     {"-H", kLongestName + "."},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure(kLongestName + ".:43",
                    "lookup " + kLongestName + ".: Name or service not known"),
     false},
    {"BracketedIpv6", {"-H", "[::1]"}, "::1", kAliveReply, "", Dns::kNoSuchName, kOk, true},
    {"EmptyHostIsTheLocalMachine",
     {"-H", ""},
     "127.0.0.1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     kOk,
     true},
    // Thresholds on the response time: a prompt reply, and replies that come after 1.2 s.
    {"BelowBothThresholds",
     {"-H", "127.0.0.2", "-w", "5", "-c", "10.25"},
     "127.0.0.2",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     delayed("OK", "5.000000;10.250000", 0),
     true},
    {"PastTheWarning",
     {"-H", "127.0.0.2", "--warning", ".5", "-c", "30"},
     "127.0.0.2",
     reply({"alive\r\n"}, 1200ms),
     "",
     Dns::kNoSuchName,
     delayed("WARNING", "0.500000;30.000000", 1),
     true,
     1200ms},
    {"PastTheCritical",
     {"-H", "127.0.0.2", "-w", "0.5", "--critical=1"},
     "127.0.0.2",
     reply({"alive\r\n"}, 1200ms),
     "",
     Dns::kNoSuchName,
     delayed("CRITICAL", "0.500000;1.000000", 2),
     true,
     1200ms},
    {"PastTheCriticalOnly",
     {"-H", "127.0.0.2", "-c", "1"},
     "127.0.0.2",
     reply({"alive\r\n"}, 1200ms),
     "",
     Dns::kNoSuchName,
     delayed("CRITICAL", ";1.000000", 2),
     true,
     1200ms},
    {"PastAWarningBelowAMillisecond",
     {"-H", "127.0.0.2", "-w", "0.000001"},
     "127.0.0.2",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     delayed("WARNING", "0.000001;", 1),
     true},
    {"ThresholdsLeaveAFailureCritical",
     {"-H", "127.0.0.2", "-w", "5", "-c", "10"},
     "127.0.0.2",
     reply({"no entries\r\n"}),
     "",
     Dns::kNoSuchName,
     {"CRITICAL", "whois did not reply 'alive'", false, true, "5.000000;10.000000", "20.000000", 2},
     true},
    // One family only: a name's other addresses are not tried, a literal of the other family
    // has no address, and the later of -4 and -6 holds.
    {"Ipv4OnlyPassesTheLiveIpv6",
     {"-4", "-H", "localhost"},
     "::1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("localhost:43", "connect to 127.0.0.1:43: Connection refused"),
     false},
    {"Ipv6OnlyPassesTheLiveIpv4",
     {"--use-ipv6", "-H", "localhost"},
     "127.0.0.1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("localhost:43", "connect to [::1]:43: Connection refused"),
     false},
    {"Ipv4OnlySkipsTheDeadIpv6",
     {"-4", "-v", "-H", "dead-first.test"},
     "127.0.0.1",
     kAliveReply,
     "::1",
     Dns::kNoSuchName,
     verbose(kOk, "127.0.0.1:43: connected (T s)\nreply: 7 bytes, 'alive' at offset 0\n"),
     true},
    {"Ipv6OnlyNameWithoutIpv6",
     {"-6", "-H", "whois.test"},
     "127.0.0.2",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("whois.test:43", "lookup whois.test: Name or service not known"),
     false},
    {"Ipv6OnlyIpv4Literal",
     {"-6", "-H", "127.0.0.2"},
     "127.0.0.2",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("127.0.0.2:43", "lookup 127.0.0.2: Address family for hostname not supported"),
     false},
    {"Ipv4OnlyIpv6Literal",
     {"--use-ipv4", "-H", "[::1]"},
     "::1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("[::1]:43", "lookup ::1: Address family for hostname not supported"),
     false},
    {"LaterFamilyHolds",
     {"-4", "-6", "-H", "localhost"},
     "::1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     kOk,
     true},
    // The long output: each address in the order tried, then the reply.
    {"VerboseDeadFirstAddress",
     {"-v", "-H", "dead-first.test"},
     "127.0.0.1",
     kAliveReply,
     "::1",
     Dns::kNoSuchName,
     verbose(kOk,
             "[::1]:43: given up when another address connected (T s)\n"
             "127.0.0.1:43: connected (T s)\n"
             "reply: 7 bytes, 'alive' at offset 0\n"),
     true,
     250ms},
    {"VerboseMarkerInsideTheReply",
     {"-vv", "-H", "127.0.0.2"},
     "127.0.0.2",
     reply({"% test whois server\r\ndomain: alive\r\n"}),
     "",
     Dns::kNoSuchName,
     verbose(kOk, "127.0.0.2:43: connected (T s)\nreply: 36 bytes, 'alive' at offset 29\n"),
     true},
    {"VerboseNoMarker",
     {"--verbose", "-H", "127.0.0.2"},
     "127.0.0.2",
     reply({"x"}),
     "",
     Dns::kNoSuchName,
     verbose(kNoMarker, "127.0.0.2:43: connected (T s)\nreply: 1 byte, no 'alive'\n"),
     true},
    {"VerboseReplyNotComplete",
     {"-v", "-H", "127.0.0.2", "-t", "0.5"},
     "127.0.0.2",
     {Kind::kNeverClose, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     verbose(readFailure("reply not complete within the 500 ms limit", "0.500000"),
             "127.0.0.2:43: connected (T s)\nreply: 7 bytes read before the failure\n"),
     true},
    {"VerboseRefusedOnEveryAddress",
     {"-v", "-H", "localhost"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     verbose(connectFailure("localhost:43",
                            "connect to [::1]:43: Connection refused; "
                            "connect to 127.0.0.1:43: Connection refused"),
             "[::1]:43: Connection refused (T s)\n127.0.0.1:43: Connection refused (T s)\n"),
     false},
};

class Plugin : public ::testing::TestWithParam<PluginCase> {};

TEST_P(Plugin, ReportsTheOutcome) {
  if (!sandboxReady()) GTEST_SKIP();
  const PluginCase& c = GetParam();
  Stage stage(c.dns, c.fullAddress, c.serverAddress, c.script);

  const Captured run = runPlugin(c.arguments);
  EXPECT_GE(expectLine(run, c.want), std::chrono::microseconds(c.minDuration).count());
  EXPECT_GE(run.elapsed, c.minElapsed);
  EXPECT_LE(run.elapsed, c.maxElapsed);
  stage.expectContact(c.queried);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Plugin, ::testing::ValuesIn(kPluginCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with standard output closed, the plugin must not let its connection take its place:
// the server receives the query and nothing else.
TEST(Plugin, ClosedStandardOutputStaysOffTheConnection) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  ScriptedServer server("127.0.0.2", kAliveReply);
  const Captured run = runChild([] {
    close(STDOUT_FILENO);
    const char* argv[] = {programPath().c_str(), "-H", "127.0.0.2", nullptr};
    const char* envp[] = {nullptr};
    execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
    return 127;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(server.received(), kQueryBytes);
}

// Command lines the plugin refuses or answers without probing: UNKNOWN, nothing on stderr.
TEST(CommandLine, EndsBeforeAnyProbe) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  ScriptedServer server("127.0.0.1", kAliveReply);
  const std::string version = std::string("check_zentu_whois ") + ZENTU_VERSION + "\n";
  const auto unknown = [](const std::string& why) { return "WHOIS UNKNOWN - " + why + "\n"; };
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{}, unknown("--hostname HOST is required")},
      {{"-w", "1"}, unknown("--hostname HOST is required")},
      {{"-H"}, unknown("option -H needs a value")},
      {{"-H", "x", "--timeout"}, unknown("option --timeout needs a value")},
      {{"-H", "x", "-w", "1,5"}, unknown("--warning: '1,5' is not a number of seconds, as in 1.5")},
      {{"-H", "x", "-c", "-1"}, unknown("--critical: '-1' is not a number of seconds, as in 1.5")},
      {{"-H", "x", "-t", "1e3"}, unknown("--timeout: '1e3' is not a number of seconds, as in 1.5")},
      {{"-H", "x", "-t", "0.0009"}, unknown("--timeout: '0.0009' is less than a millisecond")},
      {{"-H", "x", "--bogus=1"}, unknown("unknown option --bogus")},
      {{"-H", "x", "-z"}, unknown("unknown option -z")},
      {{"-H", "x", "--version=2"}, unknown("option --version takes no value")},
      {{"-H", "127.0.0.1", "extra"}, unknown("unexpected argument 'extra'")},
      {{"-H", "x", "--verbose=2"}, unknown("option --verbose takes no value")},
      // An -H that cannot be a host: never in the line, which it would cut or forge.
      {{"-H", "127.0.0.1\nWHOIS OK - forged"},
       unknown("--hostname: a host cannot contain control characters")},
      {{"-H", "127.0.0.1\r"}, unknown("--hostname: a host cannot contain control characters")},
      {{"-H", "a\x7f"}, unknown("--hostname: a host cannot contain control characters")},
      {{"-H", "127.0.0.1|time=1s"}, unknown("--hostname: a host cannot contain '|'")},
      {{"-H", kLongestName + "x"},
       unknown("--hostname: longer than a host name can be (253 bytes)")},
      {{"-H", kLongestName + ".."},
       unknown("--hostname: longer than a host name can be (253 bytes)")},
      {{"-H", std::string(100'000, 'a')},
       unknown("--hostname: longer than a host name can be (253 bytes)")},
      {{"-H", "127.0.0.2:43"},
       unknown("--hostname: '127.0.0.2:43' carries a port; the port is always 43")},
      {{"-H", "[::1]:43"}, unknown("--hostname: '[::1]:43' carries a port; the port is always 43")},
      {{"-H", "::1"},
       unknown("--hostname: '::1' is an IPv6 address without square brackets, as in [::1]")},
      {{"-H", "[::1"}, unknown("--hostname: '[::1': invalid address: misplaced square bracket")},
      {{"-H", "a:b"}, unknown("--hostname: 'a:b': " + kColonRule)},
      {{"-V"}, version},
      {{"--version"}, version},
      {{"-H", "127.0.0.1", "-V"}, version},
      {{"-h"}, plugin::helpText()},
      {{"-H", "127.0.0.1", "--help"}, plugin::helpText()},
  };
  for (const auto& c : cases) {
    const Captured run = runPlugin(c.arguments);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 3);
  }
  // The help opens with the version and the usage line the man page shows.
  const std::string help = plugin::helpText();
  EXPECT_EQ(help.rfind(version, 0), 0u);
  EXPECT_NE(help.find("\nUsage: check_zentu_whois -H HOST [-4|-6] [-w SECONDS] [-c SECONDS] "
                      "[-t SECONDS] [-v]\n"),
            std::string::npos);
  EXPECT_FALSE(server.contacted());
}

TEST(Seconds, AcceptsPlainDecimalsOnly) {
  const struct {
    const char* text;
    std::optional<std::int64_t> micros;
  } cases[] = {
      {"10", 10'000'000},
      {"1.5", 1'500'000},
      {".25", 250'000},
      {"1.", 1'000'000},
      {"0", 0},
      {"0.0000019", 1},
      {"007.000001", 7'000'001},
      {"", {}},
      {".", {}},
      {"1.2.3", {}},
      {"+1", {}},
      {"-1", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1e3", {}},
      {"inf", {}},
      {"nan", {}},
      {"0x10", {}},
      {"1,5", {}},
      {"9223372036855", {}},
  };
  for (const auto& c : cases) {
    Seconds out{-1};
    const bool parsed = plugin::parseSeconds(c.text, out);
    EXPECT_EQ(parsed, c.micros.has_value()) << c.text;
    if (c.micros) {
      EXPECT_EQ(out.count(), *c.micros) << c.text;
    }
  }
}

// The line for set values, so that the seconds' digits are checked where a run cannot pin them.
TEST(Line, FormatsSecondsAndThresholds) {
  const struct {
    Row row;
    std::int64_t micros;
    std::optional<Seconds> warning, critical;
    Seconds timeout;
    std::string line;
  } cases[] = {
      {Row::kAlive,
       37'000,
       {},
       {},
       20s,
       "WHOIS OK - whois replied 'alive' in 0.037 s|"
       "time=0.037000s;;;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kAlive,
       1'234,
       {},
       {},
       20s,
       "WHOIS OK - whois replied 'alive' in 0.001 s|"
       "time=0.001234s;;;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kAlive, 12'345'678, 1s, Seconds(12'345'679), 600ms,
       "WHOIS WARNING - whois replied 'alive' in 12.345 s|"
       "time=12.345678s;1.000000;12.345679;0.000000;0.600000 available=1;;;0;1\n"},
      {Row::kAlive, 1'000'001, Seconds(1), 1s, 20s,
       "WHOIS CRITICAL - whois replied 'alive' in 1.000 s|"
       "time=1.000001s;0.000001;1.000000;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kAlive, 1'000'000, 1s, 1s, 20s,
       "WHOIS OK - whois replied 'alive' in 1.000 s|"
       "time=1.000000s;1.000000;1.000000;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kAlive,
       401,
       Seconds(400),
       {},
       20s,
       "WHOIS WARNING - whois replied 'alive' in 0.000 s|"
       "time=0.000401s;0.000400;;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kNoMarker,
       0,
       {},
       {},
       20s,
       "WHOIS CRITICAL - whois did not reply 'alive'|"
       "time=0.000000s;;;0.000000;20.000000 available=0;;;0;1\n"},
      {Row::kNotSent,
       0,
       {},
       2s,
       20s,
       "WHOIS CRITICAL - could not send data to whois: Broken pipe|available=0;;;0;1\n"},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    outcome.row = c.row;
    outcome.responseTime = c.micros / 1000;
    outcome.responseMicroseconds = c.micros;
    outcome.failure = "Broken pipe";
    const plugin::Options options{"x", c.warning, c.critical, c.timeout};
    EXPECT_EQ(plugin::formatLine(outcome, "x:43", options, plugin::judge(outcome, options)),
              c.line);
  }
}

}  // namespace
}  // namespace zentu::testing
