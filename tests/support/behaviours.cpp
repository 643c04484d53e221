// The table of server behaviours both front ends run: the same loopback stage and host, and each
// program's own words for the outcome.
#include "behaviours.h"

#include <cerrno>

#include "locales.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// The longest reply the check accepts.
constexpr std::size_t kMaxReply = 1'048'576;

const std::string kBothRefused =
    "connect to [::1]:43: Connection refused; connect to 127.0.0.1:43: Connection refused";

// "bücher.test" in UTF-8, and a name server that knows only its ASCII form, at 127.0.0.2.
const std::string kIdnName =
    "b\xc3\xbc"
    "cher.test";
const std::string kALabel = "xn--bcher-kva.test";
const DnsScript kALabelNameServer{.aaaa = {.name = kALabel},
                                  .a = {.addresses = {"127.0.0.2"}, .name = kALabel}};

std::vector<Behaviour> rows() {
  return {
      {.name = "MarkerWhole",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% test whois server\r\ndomain: alive\r\n"}}},
       .checkArguments = {"--server", "127.0.0.2"},
       .pluginArguments = {"--hostname", "127.0.0.2"},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "MarkerSplitAcrossSegments",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% test whois server\r\nali", "ve\r\n"}, .gap = 150ms}},
       .check = kAlive,
       .plugin = kLineOk,
       .minDuration = 150ms},
      {.name = "MarkerInsideAWord",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"status: unaliveness"}}},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "NoMarker",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"% no entries found\r\n"}}},
       .check = kNoMarker,
       .plugin = kLineNoMarker},
      // A server that echoes the query is alive by the marker in the query itself.
      {.name = "EchoOfTheQuery",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% No entries found for \"alive@whois\"\r\n"}}},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "OnlyOtherCases",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"ALIVE\r\nAlive\r\naLiVe\r\n"}}},
       .check = kNoMarker,
       .plugin = kLineNoMarker},
      {.name = "ClosedWithoutData",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2", .script = {}},
       .check = kNoMarker,
       .plugin = kLineNoMarker},
      {.name = "MarkerThenReset",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kReset}},
       .check = readFailure("Connection reset by peer"),
       .plugin = lineReadFailure("Connection reset by peer")},
      {.name = "MarkerThenCloseThenReset",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kCloseThenReset}},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "UrgentByteInsideTheMarker",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"al", "X", "ive"}, .gap = 50ms, .urgentChunk = 1}},
       .check = kNoMarker,
       .plugin = kLineNoMarker},
      {.name = "UrgentByteEndsTheMarker",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"aliv", "e"}, .gap = 50ms, .urgentChunk = 1}},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "MarkerInTheLastBytesOfAFullSizeReply",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {std::string(kMaxReply - 5, 'x') + "alive"}}},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "FullSizeReplyAndOneByteMore",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {std::string(kMaxReply - 4, 'x') + "alive"}}},
       .check = readFailure("reply longer than the limit of 1048576 bytes"),
       .plugin = lineReadFailure("reply longer than the limit of 1048576 bytes")},
      {.name = "DelayedReply",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"alive\r\n"}, .delay = 1200ms}},
       .check = kAlive,
       .plugin = kLineOk,
       .minDuration = 1200ms},
      {.name = "NeverCloses",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kHold}},
       .check = readFailure("reply not complete within the 10 s limit"),
       .plugin = lineReadFailure("reply not complete within the 10 s limit"),
       .minElapsed = 9900ms,
       .maxElapsed = 15s},
      {.name = "EndlessStream",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kFlood}},
       .check = readFailure("reply longer than the limit of 1048576 bytes"),
       .plugin = lineReadFailure("reply longer than the limit of 1048576 bytes")},
      // A send that fails is its own row, not a read's.
      {.name = "SendFails",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2"},
       .confines = {.sendError = ECONNRESET},
       .check = sendFailure("Connection reset by peer"),
       .plugin = lineSendFailure("Connection reset by peer"),
       .contact = Contact::kNothing},
      {.name = "AcceptQueueFull",
       .host = "127.0.0.3",
       .loopback = {.dead = {"127.0.0.3"}},
       .check = connectFailure("127.0.0.3:43", "no answer within the 10 s limit"),
       .plugin = lineConnectFailure("127.0.0.3:43", "no answer within the 10 s limit"),
       .contact = Contact::kNone,
       .minElapsed = 9900ms,
       .maxElapsed = 15s},
      {.name = "NameServerNeverAnswers",
       .host = "silent.test",
       .loopback = {.dns = kSilentNameServer},
       .check =
           connectFailure("silent.test:43", "lookup silent.test: no answer within the 10 s limit"),
       .plugin = lineConnectFailure("silent.test:43",
                                    "lookup silent.test: no answer within the 10 s limit"),
       .contact = Contact::kNone,
       .minElapsed = 9900ms,
       .maxElapsed = 15s},
      // Short of descriptors, the IPv4 lookup cannot open /etc/hosts: the resolver's system
      // error is named by its errno.
      {.name = "ResolverSystemError",
       .host = "whois.test",
       .confines = {.fileLimit = 4},
       .check = connectFailure("whois.test:43",
                               "lookup whois.test: IPv6: Name or service not "
                               "known; IPv4: Too many open files"),
       .plugin = lineConnectFailure("whois.test:43",
                                    "lookup whois.test: IPv6: Name or service "
                                    "not known; IPv4: Too many open files"),
       .contact = Contact::kNone,
       .sanitized = false},
      {.name = "FirstAddressDeadSecondLive",
       .host = "dead-first.test",
       .loopback = {.dead = {"::1"}, .server = "127.0.0.1"},
       .check = kAlive,
       .plugin = kLineOk,
       .minDuration = 250ms},
      // Two addresses of one /64 are two addresses: with the first dead, the second is tried.
      {.name = "TwoAddressesOfOneNetwork",
       .host = "pair.test",
       .loopback = {.dns = {.aaaa = {.addresses = mapped(3, 4)}, .a = {.rcode = kNoSuchName}},
                    .dead = {"127.0.0.3"},
                    .server = "127.0.0.4"},
       .check = kAlive,
       .plugin = kLineOk,
       .minDuration = 250ms},
      // Four dead addresses before the live one cost four attempt delays of 250 ms, well short
      // of the 5 s the plugin is told to warn at (five times that, for a busy machine).
      {.name = "FourDeadBeforeLive",
       .host = "chain.test",
       .loopback = {.dns = {.aaaa = {.addresses = mapped(3, 7)}, .a = {.rcode = kNoSuchName}},
                    .dead = loopbackRange(3, 6),
                    .server = "127.0.0.7"},
       .pluginArguments = {"-H", "chain.test", "-w", "5"},
       .check = kAlive,
       .plugin = {.state = "OK",
                  .description = "whois replied 'alive'",
                  .alive = true,
                  .measured = true,
                  .thresholds = "5.000000;",
                  .status = 0},
       .minDuration = 1000ms},
      {.name = "NameFromHostsFile",
       .host = "whois.test",
       .loopback = {.server = "127.0.0.2"},
       .pluginArguments = {"--hostname=whois.test"},
       .check = kAlive,
       .plugin = kLineOk},
      // A host that is one literal address is named once; a name, or the local machine's two
      // addresses, keep each address in the failure.
      {.name = "Refused",
       .host = "127.0.0.2",
       .pluginArguments = {"-H127.0.0.2"},
       .check = connectFailure("127.0.0.2:43", "Connection refused"),
       .plugin = lineConnectFailure("127.0.0.2:43", "Connection refused"),
       .contact = Contact::kNone},
      {.name = "RefusedIpv6Literal",
       .host = "[::1]",
       .check = connectFailure("[::1]:43", "Connection refused"),
       .plugin = lineConnectFailure("[::1]:43", "Connection refused"),
       .contact = Contact::kNone},
      {.name = "RefusedByName",
       .host = "whois.test",
       .check = connectFailure("whois.test:43", "connect to 127.0.0.2:43: Connection refused"),
       .plugin = lineConnectFailure("whois.test:43", "connect to 127.0.0.2:43: Connection refused"),
       .contact = Contact::kNone},
      {.name = "RefusedOnTheLocalMachine",
       .host = "",
       .check = connectFailure(":43", kBothRefused),
       .plugin = lineConnectFailure(":43", kBothRefused),
       .contact = Contact::kNone},
      {.name = "RefusedOnEveryAddress",
       .host = "localhost",
       .check = connectFailure("localhost:43", kBothRefused),
       .plugin = lineConnectFailure("localhost:43", kBothRefused),
       .contact = Contact::kNone},
      {.name = "Unresolvable",
       .host = "nosuch.test",
       .check = connectFailure("nosuch.test:43", "lookup nosuch.test: Name or service not known"),
       .plugin =
           lineConnectFailure("nosuch.test:43", "lookup nosuch.test: Name or service not known"),
       .contact = Contact::kNone},
      // Addresses that stand for "any" would reach whatever listens on this machine.
      {.name = "UnspecifiedIpv4",
       .host = "0.0.0.0",
       .loopback = {.server = "127.0.0.1"},
       .check = connectFailure("0.0.0.0:43", "0.0.0.0 is not a server address"),
       .plugin = lineConnectFailure("0.0.0.0:43", "0.0.0.0 is not a server address"),
       .contact = Contact::kNone},
      {.name = "UnspecifiedIpv6",
       .host = "[::]",
       .loopback = {.server = "::1"},
       .check = connectFailure("[::]:43", ":: is not a server address"),
       .plugin = lineConnectFailure("[::]:43", ":: is not a server address"),
       .contact = Contact::kNone},
      {.name = "UnspecifiedIpv4MappedIntoIpv6",
       .host = "[::ffff:0.0.0.0]",
       .loopback = {.server = "127.0.0.1"},
       .check = connectFailure("[::ffff:0.0.0.0]:43", "::ffff:0.0.0.0 is not a server address"),
       .plugin =
           lineConnectFailure("[::ffff:0.0.0.0]:43", "::ffff:0.0.0.0 is not a server address"),
       .contact = Contact::kNone},
      {.name = "BracketedIpv6",
       .host = "[::1]",
       .loopback = {.server = "::1"},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "EmptyHostIsTheLocalMachine",
       .host = "",
       .loopback = {.server = "127.0.0.1"},
       .check = kAlive,
       .plugin = kLineOk},
      // A reply without the marker is timed as any other: sent 300 ms late, it took 300 ms.
      {.name = "NoMarkerAfterADelay",
       .host = "127.0.0.2",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"% no entries found\r\n"}, .delay = 300ms}},
       .check = kNoMarker,
       .plugin = kLineNoMarker,
       .minDuration = 300ms},
      // A name outside ASCII is looked up by its ASCII form, read as UTF-8 in every locale: a
      // UTF-8 one, none, POSIX over a UTF-8 LANG, and one whose characters are Latin-1.
      {.name = "IdnNameInAUtf8Locale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"},
       .environment = {"LANG=C.UTF-8"},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "IdnNameWithoutALocale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "IdnNameInThePosixLocale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"},
       .environment = {"LANG=C.UTF-8", "LC_ALL=POSIX"},
       .check = kAlive,
       .plugin = kLineOk},
      {.name = "IdnNameInALatin1Locale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer, .server = "127.0.0.2"},
       .environment = {"LANG=en_US.ISO-8859-1"},
       .madeLocales = true,
       .check = kAlive,
       .plugin = kLineOk},
      // Only the character type is taken: under a locale whose C library messages are German,
      // the reason stays in the words it has without a locale.
      {.name = "IdnNameInATranslatedLocale",
       .host = kIdnName,
       .loopback = {.dns = kALabelNameServer},
       .environment = {"LANG=de_DE.UTF-8"},
       .madeLocales = true,
       .check = connectFailure(kIdnName + ":43", "connect to 127.0.0.2:43: Connection refused"),
       .plugin =
           lineConnectFailure(kIdnName + ":43", "connect to 127.0.0.2:43: Connection refused"),
       .contact = Contact::kNone},
  };
}

}  // namespace

const std::vector<Behaviour>& serverBehaviours() {
  static const std::vector<Behaviour> table = rows();
  return table;
}

bool addRowEnvironment(const Behaviour& row, std::vector<std::string>& base) {
  base.insert(base.end(), row.environment.begin(), row.environment.end());
  if (!row.madeLocales) return true;
  const std::string& folder = madeLocales();
  base.push_back("LOCPATH=" + folder);
  return !folder.empty();
}

}  // namespace zentu::testing
