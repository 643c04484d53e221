// The table of server behaviours both front ends run: the same loopback stage, host and outcome,
// worded by each program in its own way, and the one runner of its rows.
#include "behaviours.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "locales.h"
#include "sandbox.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

const std::string kBothRefused =
    "connect to [::1]:43: Connection refused; connect to 127.0.0.1:43: Connection refused";

// "bücher.test" in UTF-8, and a name server that knows only its ASCII form, at 127.0.0.2.
const std::string kIdnName =
    "b\xc3\xbc"
    "cher.test";
const std::string kALabel = "xn--bcher-kva.test";
const DnsScript kALabelNameServer{.aaaa = {.name = kALabel},
                                  .a = {.addresses = {"127.0.0.2"}, .name = kALabel}};

const Expected kReplyWithoutMarker{.row = Row::kNoMarker};
Expected notConnected(const std::string& why) {
  return {.row = Row::kConnectFailed, .reason = why};
}
Expected notSent(const std::string& why) { return {.row = Row::kNotSent, .reason = why}; }
Expected notRead(const std::string& why) { return {.row = Row::kNotRead, .reason = why}; }

// The row's environment: base and the row's own variables. False, with the test to be skipped,
// when the row's locales cannot be made.
bool addRowEnvironment(const Behaviour& row, std::vector<std::string>& base) {
  base.insert(base.end(), row.environment.begin(), row.environment.end());
  if (!row.madeLocales) return true;
  const std::string& folder = madeLocales();
  base.push_back("LOCPATH=" + folder);
  return !folder.empty();
}

std::vector<Behaviour> rows() {
  return {
      {.name = "MarkerWhole",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% test whois server\r\ndomain: alive\r\n"}}},
       .checkArguments = {"--server", "127.0.0.2"},
       .pluginArguments = {"--hostname", "127.0.0.2"}},
      {.name = "MarkerSplitAcrossSegments",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% test whois server\r\nali", "ve\r\n"}, .gap = 150ms}},
       .minDuration = 150ms},
      {.name = "MarkerInsideAWord",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"status: unaliveness"}}}},
      {.name = "NoMarker",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"% no entries found\r\n"}}},
       .outcome = kReplyWithoutMarker},
      // A server that echoes the query is alive by the marker in the query itself.
      {.name = "EchoOfTheQuery",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% No entries found for \"alive@whois\"\r\n"}}}},
      {.name = "OnlyOtherCases",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"ALIVE\r\nAlive\r\naLiVe\r\n"}}},
       .outcome = kReplyWithoutMarker},
      {.name = "ClosedWithoutData",
       .loopback = {.server = "127.0.0.2", .script = {}},
       .outcome = kReplyWithoutMarker},
      {.name = "MarkerThenReset",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kReset}},
       .outcome = notRead("Connection reset by peer")},
      {.name = "MarkerThenCloseThenReset",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kCloseThenReset}}},
      {.name = "UrgentByteInsideTheMarker",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"al", "X", "ive"}, .gap = 50ms, .urgentChunk = 1}},
       .outcome = kReplyWithoutMarker},
      {.name = "UrgentByteEndsTheMarker",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"aliv", "e"}, .gap = 50ms, .urgentChunk = 1}}},
      // Far longer than one read: the marker at the very start is found all the same.
      {.name = "MarkerAtTheStartOfALongReply",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n" + std::string(std::size_t{64} * 1024, 'x') +
                                          "\r\n"}}}},
      {.name = "MarkerInTheLastBytesOfAFullSizeReply",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {std::string(kMaxReply - 5, 'x') + "alive"}}}},
      {.name = "FullSizeReplyAndOneByteMore",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {std::string(kMaxReply - 4, 'x') + "alive"}}},
       .outcome = notRead(kReplyTooLong)},
      {.name = "DelayedReply",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"alive\r\n"}, .delay = 1200ms}},
       .minDuration = 1200ms},
      {.name = "NeverCloses",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kHold}},
       .outcome = notRead("reply not complete within the 10 s limit"),
       .minElapsed = 9900ms,
       .maxElapsed = 15s},
      {.name = "EndlessStream",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kFlood}},
       .outcome = notRead(kReplyTooLong)},
      // A send that fails is its own row, not a read's.
      {.name = "SendFails",
       .loopback = {.server = "127.0.0.2"},
       .confines = {.sendError = ECONNRESET},
       .outcome = notSent("Connection reset by peer"),
       .contact = Contact::kNothing},
      {.name = "AcceptQueueFull",
       .host = "127.0.0.3",
       .loopback = {.dead = {"127.0.0.3"}},
       .outcome = notConnected("no answer within the 10 s limit"),
       .contact = Contact::kNone,
       .minElapsed = 9900ms,
       .maxElapsed = 15s},
      {.name = "NameServerNeverAnswers",
       .host = "silent.test",
       .loopback = {.dns = kSilentNameServer},
       .outcome = notConnected("lookup silent.test: no answer within the 10 s limit"),
       .contact = Contact::kNone,
       .minElapsed = 9900ms,
       .maxElapsed = 15s},
      // Short of descriptors, the IPv4 lookup cannot open /etc/hosts: the resolver's system
      // error is named by its errno.
      {.name = "ResolverSystemError",
       .host = "whois.test",
       .confines = {.fileLimit = 4},
       .outcome = notConnected(
           "lookup whois.test: IPv6: Name or service not known; IPv4: Too many open files"),
       .contact = Contact::kNone,
       .sanitized = false},
      {.name = "FirstAddressDeadSecondLive",
       .host = "dead-first.test",
       .loopback = {.dead = {"::1"}, .server = "127.0.0.1"},
       .minDuration = 250ms},
      // Two addresses of one /64 are two addresses: with the first dead, the second is tried.
      {.name = "TwoAddressesOfOneNetwork",
       .host = "pair.test",
       .loopback = {.dns = {.aaaa = {.addresses = mapped(3, 4)}, .a = {.rcode = kNoSuchName}},
                    .dead = {"127.0.0.3"},
                    .server = "127.0.0.4"},
       .minDuration = 250ms},
      // Four dead addresses before the live one cost four attempt delays of 250 ms, well short
      // of the 5 s the plugin is told to warn at (five times that, for a busy machine).
      {.name = "FourDeadBeforeLive",
       .host = "chain.test",
       .loopback = {.dns = {.aaaa = {.addresses = mapped(3, 7)}, .a = {.rcode = kNoSuchName}},
                    .dead = loopbackRange(3, 6),
                    .server = "127.0.0.7"},
       .pluginArguments = {"-H", "chain.test", "-w", "5"},
       .thresholds = "5.000000;",
       .minDuration = 1000ms},
      {.name = "NameFromHostsFile",
       .host = "whois.test",
       .loopback = {.server = "127.0.0.2"},
       .pluginArguments = {"--hostname=whois.test"}},
      // A host that is one literal address is named once; a name, or the local machine's two
      // addresses, keep each address in the failure.
      {.name = "Refused",
       .pluginArguments = {"-H127.0.0.2"},
       .outcome = notConnected("Connection refused"),
       .contact = Contact::kNone},
      {.name = "RefusedIpv6Literal",
       .host = "[::1]",
       .outcome = notConnected("Connection refused"),
       .contact = Contact::kNone},
      {.name = "RefusedByName",
       .host = "whois.test",
       .outcome = notConnected("connect to 127.0.0.2:43: Connection refused"),
       .contact = Contact::kNone},
      {.name = "RefusedOnTheLocalMachine",
       .host = "",
       .outcome = notConnected(kBothRefused),
       .contact = Contact::kNone},
      {.name = "RefusedOnEveryAddress",
       .host = "localhost",
       .outcome = notConnected(kBothRefused),
       .contact = Contact::kNone},
      {.name = "Unresolvable",
       .host = "nosuch.test",
       .outcome = notConnected("lookup nosuch.test: Name or service not known"),
       .contact = Contact::kNone},
      // Addresses that stand for "any" would reach whatever listens on this machine.
      {.name = "UnspecifiedIpv4",
       .host = "0.0.0.0",
       .loopback = {.server = "127.0.0.1"},
       .outcome = notConnected("0.0.0.0 is not a server address"),
       .contact = Contact::kNone},
      {.name = "UnspecifiedIpv6",
       .host = "[::]",
       .loopback = {.server = "::1"},
       .outcome = notConnected(":: is not a server address"),
       .contact = Contact::kNone},
      {.name = "UnspecifiedIpv4MappedIntoIpv6",
       .host = "[::ffff:0.0.0.0]",
       .loopback = {.server = "127.0.0.1"},
       .outcome = notConnected("::ffff:0.0.0.0 is not a server address"),
       .contact = Contact::kNone},
      // A host the resolver takes as no name stands for the local machine's addresses too.
      {.name = "Wildcard",
       .host = "*",
       .loopback = {.server = "::1"},
       .outcome = notConnected("* is not a server address"),
       .contact = Contact::kNone},
      {.name = "BracketedWildcard",
       .host = "[*]",
       .loopback = {.server = "::1"},
       .outcome = notConnected("* is not a server address"),
       .contact = Contact::kNone},
      {.name = "BracketedIpv6", .host = "[::1]", .loopback = {.server = "::1"}},
      {.name = "EmptyHostIsTheLocalMachine", .host = "", .loopback = {.server = "127.0.0.1"}},
      // A reply without the marker is timed as any other: sent 300 ms late, it took 300 ms.
      {.name = "NoMarkerAfterADelay",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% no entries found\r\n"}, .delay = 300ms}},
       .outcome = kReplyWithoutMarker,
       .minDuration = 300ms},
      // A name outside ASCII is looked up by its ASCII form, read as UTF-8 in every locale: a
      // UTF-8 one, none, POSIX over a UTF-8 LANG, and one whose characters are Latin-1.
      {.name = "IdnNameInAUtf8Locale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"},
       .environment = {"LANG=C.UTF-8"}},
      {.name = "IdnNameWithoutALocale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"}},
      {.name = "IdnNameInThePosixLocale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"},
       .environment = {"LANG=C.UTF-8", "LC_ALL=POSIX"}},
      {.name = "IdnNameInALatin1Locale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"},
       .environment = {"LANG=en_US.ISO-8859-1"},
       .madeLocales = true},
      // Only the character type is taken: under a locale whose C library messages are German,
      // the reason stays in the words it has without a locale.
      {.name = "IdnNameInATranslatedLocale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer},
       .environment = {"LANG=de_DE.UTF-8"},
       .madeLocales = true,
       .outcome = notConnected("connect to 127.0.0.2:43: Connection refused"),
       .contact = Contact::kNone},
  };
}

}  // namespace

const std::vector<Behaviour>& serverBehaviours() {
  static const std::vector<Behaviour> table = rows();
  return table;
}

Verdict checkVerdict(const Behaviour& row) {
  switch (row.outcome.row) {
    case Row::kAlive:
      return kAlive;
    case Row::kNoMarker:
      return kNoMarker;
    case Row::kConnectFailed:
      return connectFailure(row.host + ":43", row.outcome.reason);
    case Row::kNotSent:
      return sendFailure(row.outcome.reason);
    case Row::kNotRead:
      break;
  }
  return readFailure(row.outcome.reason);
}

Line pluginLine(const Behaviour& row) {
  Line line;
  switch (row.outcome.row) {
    case Row::kAlive:
      line = kLineOk;
      break;
    case Row::kNoMarker:
      line = kLineNoMarker;
      break;
    case Row::kConnectFailed:
      line = lineConnectFailure(row.host + ":43", row.outcome.reason);
      break;
    case Row::kNotSent:
      line = lineSendFailure(row.outcome.reason);
      break;
    case Row::kNotRead:
      line = lineReadFailure(row.outcome.reason);
      break;
  }
  line.thresholds = row.thresholds;
  return line;
}

void expectBehaviour(const Behaviour& row, FrontEnd front, const std::string& program) {
  if (!sandboxReady()) GTEST_SKIP();
  if (kSanitized && !row.sanitized) GTEST_SKIP() << "the sanitizers' runtime changes this row";
  const bool check = front == FrontEnd::kCheck;
  // zentu-whois's log header is read in a zone; the plugin has none.
  std::vector<std::string> env = environment(check ? "UTC0" : nullptr);
  if (!addRowEnvironment(row, env)) GTEST_SKIP();
  Stage stage(row.loopback);
  const std::vector<std::string>& given = check ? row.checkArguments : row.pluginArguments;
  const std::vector<std::string> arguments =
      !given.empty() ? given : std::vector<std::string>{check ? "-s" : "-H", row.host};

  const Captured run = runProgram(program, arguments, env, row.confines);
  if (check) {
    const Verdict want = checkVerdict(row);
    EXPECT_GE(expectVerdict(run, want), want.measured ? row.minDuration.count() : 0);
  } else {
    EXPECT_GE(expectLine(run, pluginLine(row)), std::chrono::microseconds(row.minDuration).count());
  }
  EXPECT_GE(run.elapsed, row.minElapsed);
  EXPECT_LE(run.elapsed, row.maxElapsed);
  stage.expectContact(row.contact);
}

void expectProbeOutcome(const Behaviour& row, const std::string& driver) {
  if (!sandboxReady()) GTEST_SKIP();
  if (kSanitized && !row.sanitized) GTEST_SKIP() << "the sanitizers' runtime changes this row";
  std::vector<std::string> env = environment(nullptr);
  if (!addRowEnvironment(row, env)) GTEST_SKIP();
  Stage stage(row.loopback);
  const Probed seen = probeInDriver(driver, row.host, env, row.confines);
  EXPECT_GE(expectOutcome(seen, row.outcome), std::chrono::microseconds(row.minDuration).count());
  EXPECT_GE(seen.elapsed, row.minElapsed);
  EXPECT_LE(seen.elapsed, row.maxElapsed);
  stage.expectContact(row.contact);
}

}  // namespace zentu::testing
