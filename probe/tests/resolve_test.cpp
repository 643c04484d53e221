// Tests of the probe's resolution and connecting when a host's addresses or its lookups misbehave:
// one family slow, silent or failing, dead addresses before a live one, few descriptors, and
// resolver files that never finish reading.
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <unistd.h>

#include "outcome.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// The tests' driver, which runs the probe in a process of its own.
const std::string kDriver = PROGRAM_PATH;
using std::chrono::milliseconds;

const DnsAnswer kNever{.never = true};
DnsAnswer answer(std::vector<std::string> addresses, milliseconds delay = 0ms) {
  return {.delay = delay, .addresses = std::move(addresses)};
}
DnsAnswer failure(int rcode) { return {.rcode = rcode}; }

// An /etc file's content for one row.
struct EtcContent {
  const char* path;
  std::string content;
};

// The sandbox's /etc/hosts plus name for each address, in order.
EtcContent hostsWith(const std::string& name, const std::vector<std::string>& addresses) {
  std::string text = kHosts;
  for (const std::string& address : addresses)
    text.append(address).append("\t").append(name) += "\n";
  return {"/etc/hosts", text};
}

// The default address sorting of gai.conf(5), with address put after every other.
EtcContent gaiConfLast(const std::string& address) {
  return {"/etc/gai.conf",
          "precedence ::1/128 50\nprecedence ::/0 40\nprecedence 2002::/16 30\n"
          "precedence ::/96 20\nprecedence ::ffff:0:0/96 10\nprecedence " +
              address + "/128 5\n"};
}

std::vector<std::string> plus(std::vector<std::string> some, const std::string& one) {
  some.push_back(one);
  return some;
}

// One run: the name server's script, the row's /etc files, what listens on loopback, how the
// probe runs, and what must come out how soon.
struct ResolveCase {
  std::string name;
  std::string host;  // the -s value
  Loopback loopback{};
  std::vector<EtcContent> etc{};   // the row's own /etc files
  const char* blocked = nullptr;   // an /etc file whose reads never end, or null
  std::optional<Limits> limits{};  // run in this process with these limits, else the driver
  Expected want{};
  milliseconds minElapsed{0};
  milliseconds maxElapsed{5s};
  Confines confines{};           // what the driver runs under
  const char* locale = nullptr;  // LANG for the driver, or none (the C locale)
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

Limits shortConnect(milliseconds connect) { return {.connect = connect, .reply = 2s}; }

Expected notConnected(const std::string& why) {
  return {.row = Row::kConnectFailed, .reason = why};
}

const std::string kDnsName = "family.test";
const std::string kTryAgain = "Temporary failure in name resolution";
const std::string kUnknown = "Name or service not known";
const std::string kNotEncoded = "Parameter string not correctly encoded";

const ResolveCase kResolveCases[] = {
    // One family's lookup slow, silent or failing: the other family's answer is used.
    {.name = "NoAnswerForIpv6",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = kNever, .a = answer({"127.0.0.2"})}, .server = "127.0.0.2"},
     .minElapsed = 45ms},
    {.name = "NoAnswerForIpv4",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = answer({"::1"}), .a = kNever}, .server = "::1"}},
    {.name = "BothFamiliesLate",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = answer({"::1"}, 5000ms), .a = answer({"127.0.0.2"}, 400ms)},
                  .server = "127.0.0.2"},
     .minElapsed = 400ms,
     .maxElapsed = 3000ms},
    {.name = "Ipv6ServerFailure",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = failure(kServerFailure), .a = answer({"127.0.0.2"})},
                  .server = "127.0.0.2"}},
    {.name = "Ipv4NoSuchName",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = answer({"::1"}), .a = failure(kNoSuchName)}, .server = "::1"}},
    {.name = "HostsFileHasIpv6Only",
     .host = "v6only.test",
     .loopback = {.dns = kSilentNameServer, .server = "::1"},
     .etc = {hostsWith("v6only.test", {"::1"})}},
    // Both families failing, or one failing while the other never answers: both are named.
    {.name = "BothFamiliesFail",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = failure(kServerFailure), .a = failure(kNoSuchName)}},
     .want = notConnected("lookup " + kDnsName + ": IPv6: " + kTryAgain + "; IPv4: " + kUnknown)},
    {.name = "Ipv6SilentIpv4Fails",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = kNever, .a = failure(kNoSuchName)}},
     .limits = shortConnect(500ms),
     .want = notConnected("lookup " + kDnsName +
                          ": IPv6: no answer within the 500 ms limit; IPv4: " + kUnknown),
     .minElapsed = 450ms},
    {.name = "Ipv6SilentIpv4Dead",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = kNever, .a = answer({"127.0.0.3"})}, .dead = {"127.0.0.3"}},
     .limits = shortConnect(500ms),
     .want = notConnected("connect to 127.0.0.3:43: no answer within the 500 ms limit; "
                          "lookup " +
                          kDnsName + ": IPv6: no answer within the 500 ms limit"),
     .minElapsed = 450ms},
    // A silent name server: the resolver gives up (its one try of 1 s) just before the limit of
    // 1050 ms, and the reason is the limit all the same, not the resolver's "try again".
    {.name = "SilentNameServerNamesTheLimit",
     .host = kDnsName,
     .loopback = {.dns = kSilentNameServer},
     .etc = {{"/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n"}},
     .limits = shortConnect(1050ms),
     .want = notConnected("lookup " + kDnsName + ": no answer within the 1050 ms limit"),
     .minElapsed = 950ms},
    // Dead addresses before a live one: every address gets its try within the limit.
    {.name = "DeadIpv6BeforeLiveIpv4",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = answer({"::1", "::ffff:127.0.0.3", "::ffff:127.0.0.4",
                                          "::ffff:127.0.0.5", "::ffff:127.0.0.6",
                                          "::ffff:127.0.0.7", "::ffff:127.0.0.8",
                                          "::ffff:127.0.0.9"}),
                          .a = answer({"127.0.0.200"})},
                  .dead = {"::1", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7",
                           "127.0.0.8", "127.0.0.9"},
                  .server = "127.0.0.200"},
     .etc = {gaiConfLast("::ffff:127.0.0.200")},
     .minElapsed = 200ms,
     .maxElapsed = 1500ms},
    {.name = "FiftyDeadBeforeLive",
     .host = "many.test",
     .loopback = {.dns = kSilentNameServer, .dead = loopbackRange(2, 51), .server = "127.0.0.200"},
     .etc = {hostsWith("many.test", plus(loopbackRange(2, 51), "127.0.0.200"))},
     .minElapsed = 5s,
     .maxElapsed = 11s},
    {.name = "ThirtyDeadBeforeLiveWithTwentyDescriptors",
     .host = "many.test",
     .loopback = {.dns = kSilentNameServer, .dead = loopbackRange(2, 31), .server = "127.0.0.200"},
     .etc = {hostsWith("many.test", plus(loopbackRange(2, 31), "127.0.0.200"))},
     .minElapsed = 2s,
     .maxElapsed = 11s,
     .confines = {.fileLimit = 20}},
    // Bytes that are no UTF-8 characters fail with the resolver's words (names outside ASCII
    // are rows of the table both front ends share).
    {.name = "BytesThatAreNoCharacters",
     .host = "\xff\xfe.test",
     .loopback = {.dns = {.aaaa = answer({"::1"}), .a = answer({"127.0.0.2"})},
                  .server = "127.0.0.2"},
     .want = notConnected("lookup \xff\xfe.test: " + kNotEncoded),
     .locale = "C.UTF-8"},
    // What DNS filters answer for a blocked name is no server: each is skipped as a failed
    // attempt, and the next one tried.
    {.name = "NameOfUnspecifiedAddresses",
     .host = kDnsName,
     .loopback = {.dns = {.aaaa = answer({"::"}), .a = answer({"0.0.0.0"})}, .server = "127.0.0.1"},
     .want = notConnected("connect to [::]:43: :: is not a server address; "
                          "connect to 0.0.0.0:43: 0.0.0.0 is not a server address")},
    // Many failed attempts: the first three in full, the rest counted by reason.
    {.name = "ManyFailuresInShort",
     .host = "many.test",
     .loopback = {.dns = {.aaaa = failure(kNoSuchName), .a = kNever}, .dead = loopbackRange(2, 5)},
     .etc = {hostsWith("many.test", loopbackRange(2, 12))},
     .limits = shortConnect(1500ms),
     .want = notConnected("connect to 127.0.0.6:43: Connection refused; "
                          "connect to 127.0.0.7:43: Connection refused; "
                          "connect to 127.0.0.8:43: Connection refused; and 8 more addresses: "
                          "Connection refused (4), no answer within the 1500 ms limit (4)"),
     .minElapsed = 1450ms},
    // Out of descriptors, the oldest attempt in flight gives way to the next address: the
    // first address is the one given up, the later two run out the limit.
    {.name = "OutOfDescriptorsTheOldestAttemptGivesWay",
     .host = "three.test",
     .loopback = {.dns = {.aaaa = failure(kNoSuchName), .a = kNever}, .dead = loopbackRange(2, 4)},
     .etc = {hostsWith("three.test", loopbackRange(2, 4))},
     .want = notConnected("connect to 127.0.0.2:43: given up for a later address: Too many "
                          "open files; "
                          "connect to 127.0.0.3:43: no answer within the 10 s limit; "
                          "connect to 127.0.0.4:43: no answer within the 10 s limit"),
     .minElapsed = 9900ms,
     .maxElapsed = 15s,
     .confines = {.fileLimit = 6}},
};

// Resolver files that never finish reading hold up neither the empty host nor a literal. A
// name's lookups end at the limit; gai.conf, read only to sort several addresses of one family,
// holds up just the IPv4 lookup of localhost (127.0.0.1 twice), and the IPv6 answer is used.
std::vector<ResolveCase> blockingFileCases() {
  const struct {
    const char* label;
    const char* path;
    bool nameLive;
  } files[] = {{"GaiConf", "/etc/gai.conf", true},
               {"Hosts", "/etc/hosts", false},
               {"Nsswitch", "/etc/nsswitch.conf", false}};
  const Expected nameTimesOut =
      notConnected("lookup whois.test: no answer within the 500 ms limit");
  std::vector<ResolveCase> cases;
  for (const auto& file : files) {
    const std::string name = std::string("Blocking") + file.label;
    cases.push_back({.name = name + "EmptyHost",
                     .host = "",
                     .loopback = {.dns = kSilentNameServer, .server = "::1"},
                     .blocked = file.path});
    cases.push_back({.name = name + "Literal",
                     .host = "127.0.0.2",
                     .loopback = {.dns = kSilentNameServer, .server = "127.0.0.2"},
                     .blocked = file.path});
    if (file.nameLive) {
      cases.push_back({.name = name + "Name",
                       .host = "localhost",
                       .loopback = {.dns = kSilentNameServer, .server = "::1"},
                       .blocked = file.path});
    } else {
      cases.push_back({.name = name + "Name",
                       .host = "whois.test",
                       .loopback = {.dns = kSilentNameServer},
                       .blocked = file.path,
                       .limits = shortConnect(500ms),
                       .want = nameTimesOut,
                       .minElapsed = 450ms});
    }
  }
  return cases;
}

Probed runCase(const ResolveCase& c) {
  if (c.limits) return probeHere(c.host + ":43", *c.limits);
  std::vector<std::string> env = environment(nullptr);
  if (c.locale != nullptr) env.push_back(std::string("LANG=") + c.locale);
  return probeInDriver(kDriver, c.host, env, c.confines);
}

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, ReachesTheVerdictInTime) {
  if (!sandboxReady()) GTEST_SKIP();
  const ResolveCase& c = GetParam();
  std::vector<std::unique_ptr<EtcFile>> etc;
  for (const EtcContent& file : c.etc)
    etc.push_back(std::make_unique<EtcFile>(file.path, file.content));
  Stage stage(c.loopback);
  std::optional<BlockingEtcFile> blocked;
  if (c.blocked != nullptr) blocked.emplace(c.blocked);

  const Probed seen = runCase(c);
  expectOutcome(seen, c.want);
  EXPECT_GE(seen.elapsed, c.minElapsed);
  EXPECT_LE(seen.elapsed, c.maxElapsed);
  if (c.want.row == Row::kAlive) stage.expectContact(Contact::kQuery);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Resolve, ::testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(BlockingFiles, Resolve, ::testing::ValuesIn(blockingFileCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zentu::testing
