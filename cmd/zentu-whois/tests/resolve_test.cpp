// End-to-end tests of resolution and connecting when a host's addresses or its lookups misbehave:
// one family slow, silent or failing, dead addresses before a live one, few descriptors, and
// resolver files that never finish reading.
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "check.h"
#include "run.h"
#include "sandbox.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const DnsAnswer kNever{true, 0ms, 0, {}};
DnsAnswer answer(std::vector<std::string> addresses, milliseconds delay = 0ms) {
  return {false, delay, 0, std::move(addresses)};
}
DnsAnswer failure(int rcode) { return {false, 0ms, rcode, {}}; }
// The addresses for name alone; any other name does not exist.
DnsAnswer only(const std::string& name, std::vector<std::string> addresses) {
  return {false, 0ms, 0, std::move(addresses), name};
}
constexpr int kServerFailure = 2;
constexpr int kNoSuchName = 3;

// 127.0.0.first .. 127.0.0.last.
std::vector<std::string> loopbackRange(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("127.0.0." + std::to_string(i));
  return out;
}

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
// check runs, and what must come out how soon.
struct ResolveCase {
  std::string name;
  std::string host;  // the -s value
  DnsAnswer aaaa;
  DnsAnswer a;
  std::vector<EtcContent> etc;    // the row's own /etc files
  const char* blocked;            // an /etc file whose reads never end, or null
  std::string live;               // a whois server that answers "alive" here, or none
  std::vector<std::string> dead;  // listeners that drop SYNs
  std::optional<Limits> limits;   // run in this process with these limits, else the program
  Verdict want;
  milliseconds minElapsed;
  milliseconds maxElapsed;
  int fileLimit = 0;             // the program's descriptor limit, or unchanged
  const char* locale = nullptr;  // LANG for the program, or none (the C locale)
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

Limits shortConnect(milliseconds connect) { return {connect, 2s, 1'048'576, 250ms, {}}; }

Verdict connectFailureOf(const std::string& host, const std::string& why) {
  return connectFailure(host + ":43", why);
}

const std::string kDnsName = "family.test";
const std::string kTryAgain = "Temporary failure in name resolution";
const std::string kUnknown = "Name or service not known";
const std::string kNotEncoded = "Parameter string not correctly encoded";
const std::string kIdnName =
    "b\xc3\xbc"
    "cher.test";  // "bücher.test" in UTF-8
const std::string kALabel = "xn--bcher-kva.test";

const ResolveCase kResolveCases[] = {
    // One family's lookup slow, silent or failing: the other family's answer is used.
    {"NoAnswerForIpv6",
     kDnsName,
     kNever,
     answer({"127.0.0.2"}),
     {},
     nullptr,
     "127.0.0.2",
     {},
     {},
     kAlive,
     45ms,
     2s},
    {"NoAnswerForIpv4",
     kDnsName,
     answer({"::1"}),
     kNever,
     {},
     nullptr,
     "::1",
     {},
     {},
     kAlive,
     0ms,
     2s},
    {"BothFamiliesLate",
     kDnsName,
     answer({"::1"}, 1500ms),
     answer({"127.0.0.2"}, 400ms),
     {},
     nullptr,
     "127.0.0.2",
     {},
     {},
     kAlive,
     400ms,
     1200ms},
    {"Ipv6ServerFailure",
     kDnsName,
     failure(kServerFailure),
     answer({"127.0.0.2"}),
     {},
     nullptr,
     "127.0.0.2",
     {},
     {},
     kAlive,
     0ms,
     2s},
    {"Ipv4NoSuchName",
     kDnsName,
     answer({"::1"}),
     failure(kNoSuchName),
     {},
     nullptr,
     "::1",
     {},
     {},
     kAlive,
     0ms,
     2s},
    {"HostsFileHasIpv6Only",
     "v6only.test",
     kNever,
     kNever,
     {hostsWith("v6only.test", {"::1"})},
     nullptr,
     "::1",
     {},
     {},
     kAlive,
     0ms,
     2s},
    // Both families failing, or one failing while the other never answers: both are named.
    {"BothFamiliesFail",
     kDnsName,
     failure(kServerFailure),
     failure(kNoSuchName),
     {},
     nullptr,
     "",
     {},
     {},
     connectFailureOf(kDnsName,
                      "lookup " + kDnsName + ": IPv6: " + kTryAgain + "; IPv4: " + kUnknown),
     0ms,
     2s},
    {"Ipv6SilentIpv4Fails",
     kDnsName,
     kNever,
     failure(kNoSuchName),
     {},
     nullptr,
     "",
     {},
     shortConnect(500ms),
     connectFailureOf(kDnsName, "lookup " + kDnsName +
                                    ": IPv6: no answer within the 500 ms limit; IPv4: " + kUnknown),
     450ms,
     2s},
    {"Ipv6SilentIpv4Dead",
     kDnsName,
     kNever,
     answer({"127.0.0.3"}),
     {},
     nullptr,
     "",
     {"127.0.0.3"},
     shortConnect(500ms),
     connectFailureOf(kDnsName,
                      "connect to 127.0.0.3:43: no answer within the 500 ms limit; "
                      "lookup " +
                          kDnsName + ": IPv6: no answer within the 500 ms limit"),
     450ms,
     2s},
    // Dead addresses before a live one: every address gets its try within the limit.
    {"DeadIpv6BeforeLiveIpv4",
     kDnsName,
     answer({"::1", "::ffff:127.0.0.3", "::ffff:127.0.0.4", "::ffff:127.0.0.5"}),
     answer({"127.0.0.200"}),
     {gaiConfLast("::ffff:127.0.0.200")},
     nullptr,
     "127.0.0.200",
     {"::1", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
     {},
     kAlive,
     200ms,
     700ms},
    {"FiftyDeadBeforeLive",
     "many.test",
     kNever,
     kNever,
     {hostsWith("many.test", plus(loopbackRange(2, 51), "127.0.0.200"))},
     nullptr,
     "127.0.0.200",
     loopbackRange(2, 51),
     {},
     kAlive,
     5s,
     11s},
    {"ThirtyDeadBeforeLiveWithTwentyDescriptors",
     "many.test",
     kNever,
     kNever,
     {hostsWith("many.test", plus(loopbackRange(2, 31), "127.0.0.200"))},
     nullptr,
     "127.0.0.200",
     loopbackRange(2, 31),
     {},
     kAlive,
     2s,
     11s,
     20},
    // A name outside ASCII is looked up by its ASCII form, read in the locale's characters;
    // bytes that are no characters there fail with the resolver's words.
    {"IdnNameByItsAsciiForm",
     kIdnName,
     only(kALabel, {}),
     only(kALabel, {"127.0.0.2"}),
     {},
     nullptr,
     "127.0.0.2",
     {},
     {},
     kAlive,
     0ms,
     2s,
     0,
     "C.UTF-8"},
    {"BytesThatAreNoCharacters",
     "\xff\xfe.test",
     answer({"::1"}),
     answer({"127.0.0.2"}),
     {},
     nullptr,
     "127.0.0.2",
     {},
     {},
     connectFailureOf("\xff\xfe.test", "lookup \xff\xfe.test: " + kNotEncoded),
     0ms,
     2s,
     0,
     "C.UTF-8"},
    // What DNS filters answer for a blocked name is no server: each is skipped as a failed
    // attempt, and the next one tried.
    {"NameOfUnspecifiedAddresses",
     kDnsName,
     answer({"::"}),
     answer({"0.0.0.0"}),
     {},
     nullptr,
     "127.0.0.1",
     {},
     {},
     connectFailureOf(kDnsName,
                      "connect to [::]:43: :: is not a server address; "
                      "connect to 0.0.0.0:43: 0.0.0.0 is not a server address"),
     0ms,
     2s},
    // Many failed attempts: the first three in full, the rest counted by reason.
    {"ManyFailuresInShort",
     "many.test",
     failure(kNoSuchName),
     kNever,
     {hostsWith("many.test", loopbackRange(2, 12))},
     nullptr,
     "",
     loopbackRange(2, 5),
     shortConnect(600ms),
     connectFailureOf("many.test",
                      "connect to 127.0.0.6:43: Connection refused; "
                      "connect to 127.0.0.7:43: Connection refused; "
                      "connect to 127.0.0.8:43: Connection refused; and 8 more addresses: "
                      "Connection refused (4), no answer within the 600 ms limit (4)"),
     550ms,
     2s},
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
  const Verdict nameTimesOut =
      connectFailureOf("whois.test", "lookup whois.test: no answer within the 500 ms limit");
  std::vector<ResolveCase> cases;
  for (const auto& file : files) {
    const std::string name = std::string("Blocking") + file.label;
    cases.push_back(
        {name + "EmptyHost", "", kNever, kNever, {}, file.path, "::1", {}, {}, kAlive, 0ms, 2s});
    cases.push_back({name + "Literal",
                     "127.0.0.2",
                     kNever,
                     kNever,
                     {},
                     file.path,
                     "127.0.0.2",
                     {},
                     {},
                     kAlive,
                     0ms,
                     2s});
    if (file.nameLive) {
      cases.push_back({name + "Name",
                       "localhost",
                       kNever,
                       kNever,
                       {},
                       file.path,
                       "::1",
                       {},
                       {},
                       kAlive,
                       0ms,
                       2s});
    } else {
      cases.push_back({name + "Name",
                       "whois.test",
                       kNever,
                       kNever,
                       {},
                       file.path,
                       "",
                       {},
                       shortConnect(500ms),
                       nameTimesOut,
                       450ms,
                       2s});
    }
  }
  return cases;
}

// Runs the program with its descriptor limit lowered; everything is built before the fork.
Captured runWithFileLimit(const std::vector<std::string>& arguments, int fileLimit) {
  const std::vector<std::string> env = environment();
  std::vector<char*> argv{const_cast<char*>(programPath().c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const rlimit limit{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
  return runChild([&] {
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 126;
    execve(argv[0], argv.data(), envp.data());
    return 127;
  });
}

Captured runCase(const ResolveCase& c) {
  if (c.limits) {
    setenv("TZ", "UTC0", 1);
    tzset();
    return runHere([&] { return runCheck(c.host + ":43", *c.limits); });
  }
  if (c.fileLimit > 0) return runWithFileLimit({"-s", c.host}, c.fileLimit);
  std::vector<std::string> env = environment();
  if (c.locale != nullptr) env.push_back(std::string("LANG=") + c.locale);
  return runProgram(programPath(), {"-s", c.host}, env);
}

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, ReachesTheVerdictInTime) {
  if (!sandboxReady()) GTEST_SKIP();
  const ResolveCase& c = GetParam();
  ScriptedNameServer dns(c.aaaa, c.a);
  std::vector<std::unique_ptr<EtcFile>> etc;
  for (const EtcContent& file : c.etc)
    etc.push_back(std::make_unique<EtcFile>(file.path, file.content));
  std::vector<std::unique_ptr<FullListener>> dead;
  for (const std::string& a : c.dead) dead.push_back(std::make_unique<FullListener>(a));
  std::optional<ScriptedServer> server;
  if (!c.live.empty()) server.emplace(c.live, Script{Script::Kind::kReply, {"alive\r\n"}});
  std::optional<BlockingEtcFile> blocked;
  if (c.blocked != nullptr) blocked.emplace(c.blocked);

  const Captured run = runCase(c);
  expectVerdict(run, c.want);
  EXPECT_GE(run.elapsed, c.minElapsed);
  EXPECT_LE(run.elapsed, c.maxElapsed);
  if (server && c.want.status == 0) {
    EXPECT_EQ(server->received(), kQueryBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Resolve, ::testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(BlockingFiles, Resolve, ::testing::ValuesIn(blockingFileCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zentu::testing
