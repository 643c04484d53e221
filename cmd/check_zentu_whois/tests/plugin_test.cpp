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
// within the run (or be 0 when the probe failed before a complete reply).
struct Line {
  std::string state;        // "OK", "WARNING", "CRITICAL"
  std::string description;  // as zentu-whois's log record words it
  bool alive;
  bool measured;
  std::string thresholds = ";";  // "W;C" as the perfdata must carry them
  std::string timeout = "20.000000";
  int status = 0;
};

// Checks stdout, stderr and the exit status byte for byte; returns the reported milliseconds.
std::int64_t expectLine(const Captured& run, const Line& want) {
  static const std::regex time(" \\| time=(\\d+)\\.(\\d{3})000s;");
  std::smatch m;
  std::int64_t ms = 0;
  if (std::regex_search(run.out, m, time)) {
    ms = std::stoll(m[1]) * 1000 + std::stoll(m[2]);
    EXPECT_LE(ms, want.measured ? run.elapsed.count() : 0) << run.out;
  } else {
    ADD_FAILURE() << "no response time in \"" << run.out << "\"";
  }
  const std::string seconds =
      std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1);
  EXPECT_EQ(run.out, "WHOIS " + want.state + " - " + want.description +
                         (want.alive ? " in " + seconds + " s" : "") + " | time=" + seconds +
                         "000s;" + want.thresholds + ";0.000000;" + want.timeout +
                         " available=" + (want.alive ? "1" : "0") + ";;;0;1\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, want.status);
  return ms;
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
     connectFailure("127.0.0.3:43", "connect to 127.0.0.3:43: no answer within the 2 s limit",
                    "2.000000"),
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
     connectFailure("127.0.0.2:43", "connect to 127.0.0.2:43: Connection refused"),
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
    {"HostWithPort",
     {"-H", "127.0.0.2:43"},
     "127.0.0.2",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("127.0.0.2:43:43", kColonRule),
     false},
    {"BareIpv6Literal",
     {"-H", "::1"},
     "::1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("::1:43", kColonRule),
     false},
    {"BracketedIpv6WithPort",
     {"-H", "[::1]:43"},
     "::1",
     kAliveReply,
     "",
     Dns::kNoSuchName,
     connectFailure("[::1]:43:43", "invalid address: misplaced square bracket"),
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
    {"ThresholdsLeaveAFailureCritical",
     {"-H", "127.0.0.2", "-w", "5", "-c", "10"},
     "127.0.0.2",
     reply({"no entries\r\n"}),
     "",
     Dns::kNoSuchName,
     {"CRITICAL", "whois did not reply 'alive'", false, true, "5.000000;10.000000", "20.000000", 2},
     true},
};

class Plugin : public ::testing::TestWithParam<PluginCase> {};

TEST_P(Plugin, ReportsTheOutcome) {
  if (!sandboxReady()) GTEST_SKIP();
  const PluginCase& c = GetParam();
  Stage stage(c.dns, c.fullAddress, c.serverAddress, c.script);

  const Captured run = runPlugin(c.arguments);
  EXPECT_GE(expectLine(run, c.want), c.minDuration.count());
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
  EXPECT_NE(
      help.find("\nUsage: check_zentu_whois -H HOST [-w SECONDS] [-c SECONDS] [-t SECONDS]\n"),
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
    std::int64_t responseTime;
    std::optional<Seconds> warning, critical;
    Seconds timeout;
    std::string line;
  } cases[] = {
      {Row::kAlive,
       37,
       {},
       {},
       20s,
       "WHOIS OK - whois replied 'alive' in 0.037 s | "
       "time=0.037000s;;;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kAlive, 12'345, 1s, Seconds(12'345'001), 600ms,
       "WHOIS WARNING - whois replied 'alive' in 12.345 s | "
       "time=12.345000s;1.000000;12.345001;0.000000;0.600000 available=1;;;0;1\n"},
      {Row::kAlive, 1001, Seconds(1), 1s, 20s,
       "WHOIS CRITICAL - whois replied 'alive' in 1.001 s | "
       "time=1.001000s;0.000001;1.000000;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kAlive, 1000, 1s, 1s, 20s,
       "WHOIS OK - whois replied 'alive' in 1.000 s | "
       "time=1.000000s;1.000000;1.000000;0.000000;20.000000 available=1;;;0;1\n"},
      {Row::kNotSent,
       0,
       {},
       2s,
       20s,
       "WHOIS CRITICAL - could not send data to whois: Broken pipe | "
       "time=0.000000s;;2.000000;0.000000;20.000000 available=0;;;0;1\n"},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    outcome.row = c.row;
    outcome.responseTime = c.responseTime;
    outcome.failure = "Broken pipe";
    const plugin::Options options{"x", c.warning, c.critical, c.timeout};
    EXPECT_EQ(plugin::formatLine(outcome, "x:43", options, plugin::judge(outcome, options)),
              c.line);
  }
}

}  // namespace
}  // namespace zentu::testing
