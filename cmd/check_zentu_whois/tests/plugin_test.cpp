// check_zentu_whois end to end against scripted loopback whois servers: each outcome's line,
// its long output and its phases, and the runs that end before a verdict.
#include <cerrno>
#include <optional>
#include <regex>

#include <gtest/gtest.h>
#include <unistd.h>

#include "behaviours.h"
#include "host_names.h"
#include "manpage.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "under_test.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

Line delayed(const std::string& state, const std::string& thresholds, int status) {
  return {.state = state,
          .description = "whois replied 'alive'",
          .alive = true,
          .measured = true,
          .thresholds = thresholds,
          .status = status};
}
Line verbose(Line line, const std::string& longOutput) {
  line.longOutput = longOutput;
  return line;
}
// A complete reply with its -e texts named: found (OK), or missing (CRITICAL).
Line found(const std::string& description) {
  Line line = kLineOk;
  line.description = description;
  return line;
}
Line missing(const std::string& description) {
  return {.description = description, .measured = true};
}
// The line with -t's bound as the time's maximum.
Line withTimeout(Line line, const std::string& timeout) {
  line.timeout = timeout;
  return line;
}
// The line with -X, for a reply of size bytes.
Line extended(Line line, std::size_t size) {
  line.extendedSize = size;
  return line;
}

// Every server behaviour both front ends share, as check_zentu_whois reports it.
class Behaves : public ::testing::TestWithParam<Behaviour> {};

TEST_P(Behaves, ReportsTheOutcome) { expectBehaviour(GetParam(), FrontEnd::kPlugin, kProgram); }

// The row's name becomes the last part of the test's name. GoogleTest needs these names to be
// unique within the suite and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Servers, Behaves, ::testing::ValuesIn(serverBehaviours()),
                         [](const auto& info) { return std::string(info.param.name); });

// The phases -X reports, as linePhases gives them.
enum Phase : std::size_t { kResolve, kConnect, kFirstByte, kTransfer };

// One probe only the plugin makes: what stands on the loopback side, how the plugin is called,
// what must come out.
struct PluginCase {
  const char* name;
  std::vector<std::string> arguments;
  Loopback loopback{};
  Confines confines{};
  Line want;
  Contact contact = Contact::kQuery;
  std::string received = kQueryBytes;  // the query line the server must have read
  std::chrono::milliseconds minDuration{0};
  // With -X: the phase the delay of minDuration lands in, while each other phase is shorter.
  std::optional<Phase> slowPhase{};
  // The phase in which that delay begins, when it is an earlier one than the slow phase: from the
  // start of this one to the end of the slow one takes minDuration at least.
  std::optional<Phase> delayFrom{};
  // Bounds on the run as seen from outside. A probe that hits its timeout prints no time, so the
  // run's own duration is what shows that it waited long enough and then stopped.
  std::chrono::milliseconds minElapsed{0};
  // Rows that have to wait longer raise this, up to 15 s for the row that sits out the 10 s reply
  // limit.
  std::chrono::milliseconds maxElapsed{5s};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PluginCase. Without it, a failing row would be shown as a dump of its bytes.
void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

// The script is left at its default, which answers with the 7 bytes of "alive" and CR LF. Rows
// that count the reply's bytes rely on that size.
const Loopback kLive2{.server = "127.0.0.2"};
// Sends the whole marker and then keeps the connection open. The rows using it expect a read
// failure: a reply counts only once the server has closed, even if the text looked for has already
// arrived.
const Loopback kSilent2{.server = "127.0.0.2",
                        .script = {.chunks = {"alive\r\n"}, .then = Then::kHold}};
// The 1.2 s lie above the warning of 0.5 s and the critical of 1 s, and far below the critical of
// 30 s, so one server serves the rows for both states.
const Loopback kLate2{.server = "127.0.0.2", .script = {.chunks = {"alive\r\n"}, .delay = 1200ms}};
// A registry's whois (57 bytes), RWhois on its port, and a server that only echoes the query.
const Loopback kRegistry{
    .server = "127.0.0.2",
    .script = {.chunks = {"Domain Name: EXAMPLE.TEST\r\nRegistrar: Example Registrar\r\n"}}};
// Listens on 4321 and not on the default port, so a plugin that ignored -p would find nothing to
// connect to.
const Loopback kRwhois{.server = "127.0.0.2", .port = 4321};
// The reply repeats the query's text, 39 bytes with its line end, but holds no "Domain Name:". It
// shows why the text expected should be one that the query itself does not contain.
const Loopback kEchoOnly{.server = "127.0.0.2",
                         .script = {.chunks = {"% No entries found for 'example.test'\r\n"}}};
// Exactly the longest query accepted. With CR LF the server has to read 514 bytes, and one more
// "q" is refused in the command line test below.
const std::string kLongestQuery(512, 'q');

const PluginCase kPluginCases[] = {
    // The timeout bounds the whole probe, each phase within what is left of it.
    {.name = "NeverClosesWithinTheTimeout",
     .arguments = {"-H", "127.0.0.2", "-t", "1.5"},
     .loopback = kSilent2,
     .want = lineReadFailure("reply not complete within the 1500 ms limit", "1.500000"),
     .minElapsed = 1400ms,
     .maxElapsed = 4s},
    {.name = "AcceptQueueFullWithinTheTimeout",
     .arguments = {"-H", "127.0.0.3", "--timeout", "2"},
     .loopback = {.dead = {"127.0.0.3"}},
     .want = lineConnectFailure("127.0.0.3:43", "no answer within the 2 s limit", "2.000000"),
     .contact = Contact::kNone,
     .minElapsed = 1900ms},
    {.name = "NameServerNeverAnswersWithinTheTimeout",
     .arguments = {"-H", "silent.test", "-t2"},
     .loopback = {.dns = kSilentNameServer},
     .want = lineConnectFailure("silent.test:43",
                                "lookup silent.test: no answer within the 2 s limit", "2.000000"),
     .contact = Contact::kNone,
     .minElapsed = 1900ms},
    // A lookup that takes half the timeout leaves the reply only the rest of it: the probe ends
    // at 6 s, not at the 9 s a fresh timeout for the reply would take.
    {.name = "TimeoutCountsOverTheWholeProbe",
     .arguments = {"-H", "late.test", "-t", "6"},
     .loopback = {.dns = {.aaaa = {.rcode = kNoSuchName},
                          .a = {.delay = 3000ms, .addresses = {"127.0.0.2"}}},
                  .server = "127.0.0.2",
                  .script = {.chunks = {"alive\r\n"}, .then = Then::kHold}},
     .want = lineReadFailure("reply not complete within the 6 s limit", "6.000000"),
     .minElapsed = 5900ms,
     .maxElapsed = 7500ms},
    {.name = "TimeoutLongerThanBothPhases",
     .arguments = {"-H", "127.0.0.2", "-t", "60"},
     .loopback = kSilent2,
     .want = lineReadFailure("reply not complete within the 10 s limit", "60.000000"),
     .minElapsed = 9900ms,
     .maxElapsed = 15s},
    // The longest timeout there is (-t 9999999999 alike) leaves a live server OK: the bound on
    // the whole probe counted from its start must not run past the end of the clock's range.
    {.name = "LongestTimeoutLeavesALiveServerOk",
     .arguments = {"-H", "127.0.0.2", "-t", "9223372036854"},
     .loopback = kLive2,
     .want = withTimeout(kLineOk, "9223372036854.000000")},
    {.name = "UnspecifiedIpv6Verbose",
     .arguments = {"-H", "[::]", "-v"},
     .loopback = {.server = "::1"},
     .want = verbose(
         lineConnectFailure("[::]:43", ":: is not a server address"),
         "[::]:43: :: is not a server address (T s; known at T s, tried from T s to T s)\n"),
     .contact = Contact::kNone},
    // The longest host name passes to the resolver, with or without the final dot.
    {.name = "LongestHostName",
     .arguments = {"-H", kLongestName},
     .want = lineConnectFailure(kLongestName + ":43",
                                "lookup " + kLongestName + ": Name or service not known")},
    {.name = "LongestHostNameWithFinalDot",
     .arguments = {"-H", kLongestName + "."},
     .want = lineConnectFailure(kLongestName + ".:43",
                                "lookup " + kLongestName + ".: Name or service not known")},
    // Thresholds on the response time: a prompt reply, and replies that come after 1.2 s.
    {.name = "BelowBothThresholds",
     .arguments = {"-H", "127.0.0.2", "-w", "5", "-c", "10.25"},
     .loopback = kLive2,
     .want = delayed("OK", "5.000000;10.250000", 0)},
    {.name = "PastTheWarning",
     .arguments = {"-H", "127.0.0.2", "--warning", ".5", "-c", "30"},
     .loopback = kLate2,
     .want = delayed("WARNING", "0.500000;30.000000", 1),
     .minDuration = 1200ms},
    {.name = "PastTheCritical",
     .arguments = {"-H", "127.0.0.2", "-w", "0.5", "--critical=1"},
     .loopback = kLate2,
     .want = delayed("CRITICAL", "0.500000;1.000000", 2),
     .minDuration = 1200ms},
    {.name = "PastTheCriticalOnly",
     .arguments = {"-H", "127.0.0.2", "-c", "1"},
     .loopback = kLate2,
     .want = delayed("CRITICAL", ";1.000000", 2),
     .minDuration = 1200ms},
    {.name = "PastAWarningBelowAMillisecond",
     .arguments = {"-H", "127.0.0.2", "-w", "0.000001"},
     .loopback = kLive2,
     .want = delayed("WARNING", "0.000001;", 1)},
    // Zeros past the sixth decimal say nothing finer than a microsecond.
    {.name = "ZerosPastTheMicrosecond",
     .arguments = {"-H", "127.0.0.2", "-w", "5.0000000", "-c", "10.000000000"},
     .loopback = kLive2,
     .want = delayed("OK", "5.000000;10.000000", 0)},
    {.name = "ThresholdsLeaveAFailureCritical",
     .arguments = {"-H", "127.0.0.2", "-w", "5", "-c", "10"},
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"no entries\r\n"}}},
     .want = {.description = "whois did not reply 'alive'",
              .measured = true,
              .thresholds = "5.000000;10.000000"}},
    // One family only: a name's other addresses are not tried, a literal of the other family
    // has no address, and the later of -4 and -6 holds.
    {.name = "Ipv4OnlyPassesTheLiveIpv6",
     .arguments = {"-4", "-H", "localhost"},
     .loopback = {.server = "::1"},
     .want = lineConnectFailure("localhost:43", "connect to 127.0.0.1:43: Connection refused"),
     .contact = Contact::kNone},
    {.name = "Ipv6OnlyPassesTheLiveIpv4",
     .arguments = {"--use-ipv6", "-H", "localhost"},
     .loopback = {.server = "127.0.0.1"},
     .want = lineConnectFailure("localhost:43", "connect to [::1]:43: Connection refused"),
     .contact = Contact::kNone},
    {.name = "Ipv4OnlySkipsTheDeadIpv6",
     .arguments = {"-4", "-v", "-H", "dead-first.test"},
     .loopback = {.dead = {"::1"}, .server = "127.0.0.1"},
     .want = verbose(kLineOk,
                     "127.0.0.1:43: connected (T s; known at T s, tried from T s to T s)\nreply: 7 "
                     "bytes, 'alive' at offset 0\n")},
    {.name = "Ipv6OnlyNameWithoutIpv6",
     .arguments = {"-6", "-H", "whois.test"},
     .loopback = kLive2,
     .want = lineConnectFailure("whois.test:43", "lookup whois.test: Name or service not known"),
     .contact = Contact::kNone},
    {.name = "Ipv6OnlyIpv4Literal",
     .arguments = {"-6", "-H", "127.0.0.2"},
     .loopback = kLive2,
     .want = lineConnectFailure("127.0.0.2:43",
                                "lookup 127.0.0.2: Address family for hostname not supported"),
     .contact = Contact::kNone},
    {.name = "Ipv4OnlyIpv6Literal",
     .arguments = {"--use-ipv4", "-H", "[::1]"},
     .loopback = {.server = "::1"},
     .want =
         lineConnectFailure("[::1]:43", "lookup ::1: Address family for hostname not supported"),
     .contact = Contact::kNone},
    {.name = "LaterFamilyHolds",
     .arguments = {"-4", "-6", "-H", "localhost"},
     .loopback = {.server = "::1"},
     .want = kLineOk},
    {.name = "LaterFamilyHoldsInTheOtherOrder",
     .arguments = {"-6", "-4", "-H", "localhost"},
     .loopback = {.server = "127.0.0.1"},
     .want = kLineOk},
    // The long output: each address in the order tried, then the reply.
    {.name = "VerboseDeadFirstAddress",
     .arguments = {"-v", "-H", "dead-first.test"},
     .loopback = {.dead = {"::1"}, .server = "127.0.0.1"},
     .want = verbose(kLineOk,
                     "[::1]:43: given up when another address connected (T s; known at T s, tried "
                     "from T s to T s)\n"
                     "127.0.0.1:43: connected (T s; known at T s, tried from T s to T s)\n"
                     "reply: 7 bytes, 'alive' at offset 0\n"),
     .minDuration = 250ms},
    {.name = "VerboseMarkerInsideTheReply",
     .arguments = {"-vv", "-H", "127.0.0.2"},
     .loopback = {.server = "127.0.0.2",
                  .script = {.chunks = {"% test whois server\r\ndomain: alive\r\n"}}},
     .want = verbose(kLineOk,
                     "127.0.0.2:43: connected (T s; known at T s, tried from T s to T s)\nreply: "
                     "36 bytes, 'alive' at offset 29\n")},
    {.name = "VerboseNoMarker",
     .arguments = {"--verbose", "-H", "127.0.0.2"},
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"x"}}},
     .want = verbose(kLineNoMarker,
                     "127.0.0.2:43: connected (T s; known at T s, tried from T s to T s)\nreply: 1 "
                     "byte, no 'alive'\n")},
    {.name = "VerboseReplyNotComplete",
     .arguments = {"-v", "-H", "127.0.0.2", "-t", "0.5"},
     .loopback = kSilent2,
     .want = verbose(lineReadFailure("reply not complete within the 500 ms limit", "0.500000"),
                     "127.0.0.2:43: connected (T s; known at T s, tried from T s to T s)\nreply: 7 "
                     "bytes read before the failure\n")},
    {.name = "VerboseRefusedOnEveryAddress",
     .arguments = {"-v", "-H", "localhost"},
     .want = verbose(
         lineConnectFailure("localhost:43",
                            "connect to [::1]:43: Connection refused; "
                            "connect to 127.0.0.1:43: Connection refused"),
         "[::1]:43: Connection refused (T s; known at T s, tried from T s to T s)\n127.0.0.1:43: "
         "Connection refused (T s; known at T s, tried from T s to T s)\n")},
    // Another port: the one given is probed, and named in the line.
    {.name = "RwhoisPort",
     .arguments = {"-H", "127.0.0.2", "-p", "4321"},
     .loopback = kRwhois,
     .want = kLineOk},
    {.name = "PortGivenNotTheDefault",
     .arguments = {"--port=04321", "-H", "127.0.0.2"},
     .loopback = kLive2,
     .want = lineConnectFailure("127.0.0.2:4321", "Connection refused"),
     .contact = Contact::kNone},
    // The query: sent as given, byte for byte, with CR LF after it.
    {.name = "QueryForADomain",
     .arguments = {"-H", "127.0.0.2", "-q", "example.test", "-e", "Domain Name:"},
     .loopback = kRegistry,
     .want = found("whois replied 'Domain Name:'"),
     .received = "example.test\r\n"},
    // A text at the start of a reply far longer than one read is found.
    {.name = "ExpectAtTheStartOfALongReply",
     .arguments = {"-H", "127.0.0.2", "-e", "Domain Name:"},
     .loopback = {.server = "127.0.0.2",
                  .script = {.chunks = {"Domain Name: EXAMPLE.TEST\r\n" +
                                        std::string(std::size_t{64} * 1024, '%') + "\r\n"}}},
     .want = found("whois replied 'Domain Name:'")},
    {.name = "QueryOutsideAscii",
     .arguments = {"-H", "127.0.0.2",
                   "--query=b\xc3\xbc"
                   "cher.example"},
     .loopback = kLive2,
     .want = kLineOk,
     .received = "b\xc3\xbc"
                 "cher.example\r\n"},
    {.name = "QueryEmpty",
     .arguments = {"-H", "127.0.0.2", "-q", ""},
     .loopback = kLive2,
     .want = kLineOk,
     .received = "\r\n"},
    {.name = "QueryLongest",
     .arguments = {"-H", "127.0.0.2", "--query", kLongestQuery},
     .loopback = kLive2,
     .want = kLineOk,
     .received = kLongestQuery + "\r\n"},
    // The echo caveat's remedy: a real query, and a text only a real answer holds.
    {.name = "EchoOnlyFailsARealQuery",
     .arguments = {"-H", "127.0.0.2", "-q", "example.test", "-e", "Domain Name:"},
     .loopback = kEchoOnly,
     .want = missing("no 'Domain Name:' in the reply (39 bytes)"),
     .received = "example.test\r\n"},
    // The texts: -e takes the marker's place; any one found, or with -A each of them.
    {.name = "ExpectTakesThePlaceOfTheMarker",
     .arguments = {"-H", "127.0.0.2", "-e", "Domain Name:"},
     .loopback = kLive2,
     .want = missing("no 'Domain Name:' in the reply (7 bytes)")},
    {.name = "ExpectComparedByteForByte",
     .arguments = {"-H", "127.0.0.2", "-e", "domain name:"},
     .loopback = kRegistry,
     .want = missing("no 'domain name:' in the reply (57 bytes)")},
    {.name = "AnyOfSeveralNamesThoseFound",
     .arguments = {"-H", "127.0.0.2", "-e", "Expiry Date:", "-e", "Domain Name:", "--expect",
                   "Registrar:"},
     .loopback = kRegistry,
     .want = found("whois replied 'Domain Name:' and 'Registrar:'")},
    {.name = "NoneOfSeveral",
     .arguments = {"-H", "127.0.0.2", "-e", "Expiry Date:", "-e", "Registrant:", "-e", "Status:"},
     .loopback = kRegistry,
     .want = missing("no 'Expiry Date:', 'Registrant:' or 'Status:' in the reply (57 bytes)")},
    {.name = "AllFound",
     .arguments = {"-H", "127.0.0.2", "-A", "-e", "Domain Name:", "-e", "Registrar:", "-e",
                   "EXAMPLE"},
     .loopback = kRegistry,
     .want = found("whois replied 'Domain Name:', 'Registrar:' and 'EXAMPLE'")},
    {.name = "AllButOne",
     .arguments = {"-H", "127.0.0.2", "--all", "-e", "Domain Name:", "--expect=Expiry Date:", "-e",
                   "Registrar:"},
     .loopback = kRegistry,
     .want = missing("no 'Expiry Date:' in the reply (57 bytes)")},
    {.name = "RepeatedExpectCountsOnce",
     .arguments = {"-H", "127.0.0.2", "-A", "-e", "Registrar:", "-e", "Registrar:"},
     .loopback = kRegistry,
     .want = found("whois replied 'Registrar:'")},
    {.name = "ExpectVerbose",
     .arguments = {"-v", "-H", "127.0.0.2", "-e", "Expiry Date:", "-e", "Registrar:"},
     .loopback = kRegistry,
     .want = verbose(found("whois replied 'Registrar:'"),
                     "127.0.0.2:43: connected (T s; known at T s, tried from T s to T s)\n"
                     "reply: 57 bytes, no 'Expiry Date:', 'Registrar:' at offset 27\n")},
    // The phases with -X: each delay lands in its own phase, and together they are the time.
    {.name = "PhasesResolveTakesTheLookup",
     .arguments = {"-H", "late.test", "-X"},
     .loopback = {.dns = {.aaaa = {.rcode = kNoSuchName},
                          .a = {.delay = 600ms, .addresses = {"127.0.0.2"}}},
                  .server = "127.0.0.2"},
     .want = extended(kLineOk, 7),
     .minDuration = 600ms,
     .slowPhase = kResolve},
    // The address that connected came with the slow IPv4 answer, after IPv6 was refused: the
    // lookup phase lasts until then, and connecting takes next to nothing.
    {.name = "PhasesResolveLastsUntilTheConnectedAddressIsKnown",
     .arguments = {"-H", "late.test", "-X"},
     .loopback = {.dns = {.aaaa = {.addresses = {"::1"}},
                          .a = {.delay = 600ms, .addresses = {"127.0.0.2"}}},
                  .server = "127.0.0.2"},
     .want = extended(kLineOk, 7),
     .minDuration = 600ms,
     .slowPhase = kResolve},
    // The second address starts 250 ms after the first attempt began, which may be before that
    // address was known (each family has its own lookup): the wait began in the lookup phase.
    {.name = "PhasesConnectTakesTheDeadAddress",
     .arguments = {"-H", "dead-first.test", "--extended-perfdata"},
     .loopback = {.dead = {"::1"}, .server = "127.0.0.1"},
     .want = extended(kLineOk, 7),
     .minDuration = 250ms,
     .slowPhase = kConnect,
     .delayFrom = kResolve},
    {.name = "PhasesFirstByteTakesTheServersDelay",
     .arguments = {"-H", "127.0.0.2", "-X"},
     .loopback = kLate2,
     .want = extended(kLineOk, 7),
     .minDuration = 1200ms,
     .slowPhase = kFirstByte},
    // The gap follows the first chunk's sending, and the transfer the probe's reading of it,
    // which a busy machine can put later: the gap began in the first byte's phase.
    {.name = "PhasesTransferTakesTheGap",
     .arguments = {"-H", "127.0.0.2", "-X"},
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"ali", "ve\r\n"}, .gap = 600ms}},
     .want = extended(kLineOk, 7),
     .minDuration = 600ms,
     .slowPhase = kTransfer,
     .delayFrom = kFirstByte},
    {.name = "PhasesOfAnEmptyReply",
     .arguments = {"-H", "127.0.0.2", "-X"},
     .loopback = {.server = "127.0.0.2", .script = {}},
     .want = extended(kLineNoMarker, 0)},
    {.name = "PhasesVerbose",
     .arguments = {"-X", "-v", "-H", "127.0.0.2", "-e", "Registrar:"},
     .loopback = kRegistry,
     .want = verbose(extended(found("whois replied 'Registrar:'"), 57),
                     "127.0.0.2:43: connected (T s; known at T s, tried from T s to T s)\n"
                     "reply: 57 bytes, 'Registrar:' at offset 27\n"
                     "phases: resolve T s, connect T s, first byte T s, transfer T s\n")},
    {.name = "NoPhasesWithoutAReply",
     .arguments = {"-X", "-v", "-H", "127.0.0.2", "-t", "0.5"},
     .loopback = kSilent2,
     .want = verbose(lineReadFailure("reply not complete within the 500 ms limit", "0.500000"),
                     "127.0.0.2:43: connected (T s; known at T s, tried from T s to T s)\nreply: 7 "
                     "bytes read before the failure\n")},
    // A query never sent had no reply: the long output ends with the connection.
    {.name = "VerboseSendFails",
     .arguments = {"-v", "-H", "127.0.0.2"},
     .loopback = kLive2,
     .confines = {.sendError = ECONNRESET},
     .want = verbose(lineSendFailure("Connection reset by peer"),
                     "127.0.0.2:43: connected (T s; known at T s, tried from T s to T s)\n"),
     .contact = Contact::kNothing},
};

// The phases as -v names them, in microseconds; -1 for each when there is no such line.
Phases verbosePhases(const std::string& out) {
  // Built once and kept for later calls, since compiling a regex is slow. Each phase takes two
  // groups, whole seconds and fraction. The line ends at both sides keep the match to a line of
  // its own after the first, so the performance data cannot match.
  static const std::regex line(
      "\nphases: resolve (\\d+)\\.(\\d{6}) s, connect (\\d+)\\.(\\d{6}) s, "
      "first byte (\\d+)\\.(\\d{6}) s, transfer (\\d+)\\.(\\d{6}) s\n");
  // No measured phase is negative, so -1 cannot be mistaken for a phase that took no time.
  Phases phases{-1, -1, -1, -1};
  std::smatch m;
  // The match refers to characters inside out, so out has to live until the groups have been read;
  // it is the caller's string and does.
  if (!std::regex_search(out, m, line)) return phases;
  // Phase i is in groups 2i+1 and 2i+2. For "first byte 1.999850 s", i is 2 and groups 5 and 6
  // hold "1" and "999850", giving 1,999,850. The regex demands exactly six decimals, so the
  // fraction is already a count of microseconds and needs no scaling, and "000012" is read as
  // decimal 12.
  for (std::size_t i = 0; i < phases.size(); ++i)
    phases[i] = std::stoll(m[2 * i + 1]) * 1'000'000 + std::stoll(m[2 * i + 2]);
  return phases;
}

// Each phase against the row's delay: the phases from the one the delay began in to the slow one
// take it at least, every phase but the slow one is shorter.
void expectSlowPhase(Phase slow, Phase from, std::chrono::milliseconds delayed,
                     const Phases& phases) {
  const std::int64_t delay = std::chrono::microseconds(delayed).count();
  std::int64_t spanned = 0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    if (i >= from && i <= slow) spanned += phases[i];
    if (i != slow) {
      EXPECT_LT(phases[i], delay) << "phase " << i;
    }
  }
  EXPECT_GE(spanned, delay) << "phases " << from << " to " << slow;
}

// Adds nothing to the base and serves to give TEST_P its parameter type. The plain TESTs below
// share the suite name without this class; the parameterized runs appear under "Outcomes/Plugin",
// so the two do not clash.
class Plugin : public ::testing::TestWithParam<PluginCase> {};

TEST_P(Plugin, ReportsTheOutcome) {
  if (!sandboxReady()) GTEST_SKIP();
  const PluginCase& c = GetParam();
  Stage stage(c.loopback);

  const Captured run = runPluginWith(kProgram, c.arguments, c.confines);
  EXPECT_GE(expectLine(run, c.want), std::chrono::microseconds(c.minDuration).count());
  EXPECT_GE(run.elapsed, c.minElapsed);
  EXPECT_LE(run.elapsed, c.maxElapsed);
  stage.expectContact(c.contact, c.received);
  if (c.slowPhase)
    expectSlowPhase(*c.slowPhase, c.delayFrom.value_or(*c.slowPhase), c.minDuration,
                    linePhases(run.out));
  // -v names the very phases of the performance data.
  if (run.out.find("\nphases: ") != std::string::npos) {
    EXPECT_EQ(verbosePhases(run.out), linePhases(run.out)) << run.out;
  }
}

// Copies the rows out of the table into the generated tests, one test per row, so a single row can
// be picked by its name.
INSTANTIATE_TEST_SUITE_P(Outcomes, Plugin, ::testing::ValuesIn(kPluginCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with standard output closed, the plugin must not let its connection take its place:
// the server receives the query and nothing else.
TEST(Plugin, ClosedStandardOutputStaysOffTheConnection) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  ScriptedServer server("127.0.0.2", kAliveReply);
  const Captured run = runChild([] {
    close(STDOUT_FILENO);
    const char* argv[] = {kProgram.c_str(), "-H", "127.0.0.2", nullptr};
    const char* envp[] = {nullptr};
    execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
    return 127;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(server.received(), kQueryBytes);
}

// Short of memory before it can probe, the plugin has no verdict: UNKNOWN, never CRITICAL and
// never a signal. The limit steps up from below the loader's minimum until the probe runs.
TEST(Plugin, OutOfMemoryBeforeTheProbeIsUnknown) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs far more address space than is tried here";
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  const std::string refused =
      "WHOIS CRITICAL - could not connect to 127.0.0.2:43: Connection refused|available=0;;;0;1\n";
  bool unknown = false;
  std::uint64_t kib = 1024;
  for (; kib <= std::uint64_t{64} * 1024; kib += 16) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const Captured run = runPluginWith(kProgram, {"-H", "127.0.0.2"}, {.addressSpace = kib * 1024});
    ASSERT_LT(run.status, 128) << "ended by signal " << run.status - 128 << ": " << run.err;
    if (run.status == 127) continue;  // the loader's or the runtime's start-up failed
    if (run.out == refused) break;
    EXPECT_EQ(run.out, "WHOIS UNKNOWN - out of memory\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 3);
    unknown = true;
  }
  EXPECT_TRUE(unknown) << "memory never ran short before the probe, up to " << kib << " KiB";
}

// Every state check_zentu_whois(1) lists ends the plugin with the exit status the page gives it,
// and every state the plugin reaches is on the list; the page's EXIT STATUS says the same.
TEST(Plugin, ExitsAsTheManPageSays) {
  if (!sandboxReady()) GTEST_SKIP();
  const Loopback live{.server = "127.0.0.2"};
  const std::vector<OutcomeRun> runs = {
      {.name = "Ok", .loopback = live, .arguments = {"-H", "127.0.0.2"}, .exitEntry = "OK"},
      {.name = "Warning",
       .loopback = live,
       .arguments = {"-H", "127.0.0.2", "-w", "0"},
       .exitEntry = "WARNING"},
      {.name = "CriticalSlow",
       .loopback = live,
       .arguments = {"-H", "127.0.0.2", "-c", "0"},
       .exitEntry = "CRITICAL"},
      {.name = "CriticalRefused", .arguments = {"-H", "127.0.0.2"}, .exitEntry = "CRITICAL"},
      {.name = "CriticalWildcard", .arguments = {"-H", "*"}, .exitEntry = "CRITICAL"},
      {.name = "Unknown", .arguments = {"-H", "127.0.0.2", "-p", "0"}, .exitEntry = "UNKNOWN"},
  };
  const std::vector<std::string> path = {"PATH=/usr/bin:/bin"};
  // The state word after "WHOIS ".
  std::vector<ExitSeen> seen = expectManOutcomes(
      "check_zentu_whois", kProgram, runs, path,
      [](const Captured& run) { return run.out.substr(std::min<std::size_t>(6, run.out.size())); });
  seen.push_back({"Help", "after -h", runProgram(kProgram, {"-h"}, path).status});
  seen.push_back({"Version", "and -V", runProgram(kProgram, {"-V"}, path).status});
  expectExitStatuses("check_zentu_whois", seen);
}

}  // namespace
}  // namespace zentu::testing
