// End-to-end tests of the check against scripted loopback whois servers and a stub name server.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check.h"
#include "connect.h"
#include "exchange.h"
#include "run.h"
#include "sandbox.h"
#include "verdict.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTU_HAS_ASAN 1
#endif
#endif
#ifndef ZENTU_HAS_ASAN
#define ZENTU_HAS_ASAN 0
#endif

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using Kind = Script::Kind;
using Dns = StubNameServer::Mode;

// One probe: what stands on the loopback side, how the check is called, what must come out.
struct ProbeCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string serverAddress;  // a scripted server here, or none
  Script script;
  std::string fullAddress;  // a listener with a full accept queue here, or none
  Dns dns;
  Verdict want;
  enum class Contact { kQuery, kNone } contact;  // what the scripted server must have read
  std::chrono::milliseconds minDuration{0};
  std::chrono::milliseconds minElapsed{0};
  std::chrono::milliseconds maxElapsed{5s};
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

const ProbeCase kProbeCases[] = {
    {"MarkerWhole",
     {"--server", "127.0.0.2"},
     "127.0.0.2",
     reply({"% test whois server\r\ndomain: alive\r\n"}),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
    {"MarkerSplitAcrossSegments",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({"% test whois server\r\nali", "ve\r\n"}, 0ms, 150ms),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery,
     150ms},
    {"MarkerInsideAWord",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({"status: unaliveness"}),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
    {"NoMarker",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({"% no entries found\r\n"}),
     "",
     Dns::kNoSuchName,
     kNoMarker,
     ProbeCase::Contact::kQuery},
    {"OnlyOtherCases",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({"ALIVE\r\nAlive\r\naLiVe\r\n"}),
     "",
     Dns::kNoSuchName,
     kNoMarker,
     ProbeCase::Contact::kQuery},
    {"ClosedWithoutData",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({}),
     "",
     Dns::kNoSuchName,
     kNoMarker,
     ProbeCase::Contact::kQuery},
    {"MarkerThenReset",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kReplyThenReset, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("Connection reset by peer"),
     ProbeCase::Contact::kQuery},
    {"MarkerThenCloseThenReset",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kReplyCloseThenReset, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
    {"UrgentByteInsideTheMarker",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kReplyUrgent, {"al", "X", "ive"}, 0ms, 50ms},
     "",
     Dns::kNoSuchName,
     kNoMarker,
     ProbeCase::Contact::kQuery},
    {"UrgentByteEndsTheMarker",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kReplyUrgent, {"aliv", "e"}, 0ms, 50ms},
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
    {"MarkerInTheLastBytesOfAFullSizeReply",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({std::string(1'048'576 - 5, 'x') + "alive"}),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
    {"FullSizeReplyAndOneByteMore",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({std::string(1'048'576 - 4, 'x') + "alive"}),
     "",
     Dns::kNoSuchName,
     readFailure("reply longer than the limit of 1048576 bytes"),
     ProbeCase::Contact::kQuery},
    {"DelayedReply",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     reply({"alive\r\n"}, 1200ms),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery,
     1200ms},
    {"NeverCloses",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kNeverClose, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("reply not complete within the 10 s limit"),
     ProbeCase::Contact::kQuery,
     0ms,
     9900ms,
     15s},
    {"EndlessStream",
     {"-s", "127.0.0.2"},
     "127.0.0.2",
     {Kind::kEndless, {"alive\r\n"}},
     "",
     Dns::kNoSuchName,
     readFailure("reply longer than the limit of 1048576 bytes"),
     ProbeCase::Contact::kQuery},
    {"AcceptQueueFull",
     {"-s", "127.0.0.3"},
     "",
     {},
     "127.0.0.3",
     Dns::kNoSuchName,
     connectFailure("127.0.0.3:43", "no answer within the 10 s limit"),
     ProbeCase::Contact::kNone,
     0ms,
     9900ms,
     15s},
    {"NameServerNeverAnswers",
     {"-s", "silent.test"},
     "",
     {},
     "",
     Dns::kSilent,
     connectFailure("silent.test:43", "lookup silent.test: no answer within the 10 s limit"),
     ProbeCase::Contact::kNone,
     0ms,
     9900ms,
     15s},
    {"FirstAddressDeadSecondLive",
     {"-s", "dead-first.test"},
     "127.0.0.1",
     reply({"alive\r\n"}),
     "::1",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery,
     250ms,
     0ms,
     2s},
    {"NameFromHostsFile",
     {"-s", "whois.test"},
     "127.0.0.2",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
    // A host that is one literal address is named once; a name, or the local machine's two
    // addresses, keep each address in the failure.
    {"Refused",
     {"-s", "127.0.0.2"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("127.0.0.2:43", "Connection refused"),
     ProbeCase::Contact::kNone},
    {"RefusedIpv6Literal",
     {"-s", "[::1]"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("[::1]:43", "Connection refused"),
     ProbeCase::Contact::kNone},
    {"RefusedByName",
     {"-s", "whois.test"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("whois.test:43", "connect to 127.0.0.2:43: Connection refused"),
     ProbeCase::Contact::kNone},
    {"RefusedOnTheLocalMachine",
     {"-s", ""},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure(":43",
                    "connect to [::1]:43: Connection refused; "
                    "connect to 127.0.0.1:43: Connection refused"),
     ProbeCase::Contact::kNone},
    // Addresses that stand for "any" would reach whatever listens on this machine.
    {"UnspecifiedIpv4",
     {"-s", "0.0.0.0"},
     "127.0.0.1",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     connectFailure("0.0.0.0:43", "0.0.0.0 is not a server address"),
     ProbeCase::Contact::kNone},
    {"UnspecifiedIpv6",
     {"-s", "[::]"},
     "::1",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     connectFailure("[::]:43", ":: is not a server address"),
     ProbeCase::Contact::kNone},
    {"UnspecifiedIpv4MappedIntoIpv6",
     {"-s", "[::ffff:0.0.0.0]"},
     "127.0.0.1",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     connectFailure("[::ffff:0.0.0.0]:43", "::ffff:0.0.0.0 is not a server address"),
     ProbeCase::Contact::kNone},
    {"RefusedOnEveryAddress",
     {"-s", "localhost"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("localhost:43",
                    "connect to [::1]:43: Connection refused; "
                    "connect to 127.0.0.1:43: Connection refused"),
     ProbeCase::Contact::kNone},
    {"Unresolvable",
     {"-s", "nosuch.test"},
     "",
     {},
     "",
     Dns::kNoSuchName,
     connectFailure("nosuch.test:43", "lookup nosuch.test: Name or service not known"),
     ProbeCase::Contact::kNone},
    {"HostWithPort",
     {"-s", "127.0.0.2:43"},
     "127.0.0.2",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     connectFailure("127.0.0.2:43:43", kColonRule),
     ProbeCase::Contact::kNone},
    {"BareIpv6Literal",
     {"-s", "::1"},
     "::1",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     connectFailure("::1:43", kColonRule),
     ProbeCase::Contact::kNone},
    {"BracketedIpv6WithPort",
     {"-s", "[::1]:43"},
     "::1",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     connectFailure("[::1]:43:43", "invalid address: misplaced square bracket"),
     ProbeCase::Contact::kNone},
    {"BracketedIpv6",
     {"-s", "[::1]"},
     "::1",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
    {"EmptyHostIsTheLocalMachine",
     {"-s", ""},
     "127.0.0.1",
     reply({"alive\r\n"}),
     "",
     Dns::kNoSuchName,
     kAlive,
     ProbeCase::Contact::kQuery},
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ReportsTheOutcome) {
  if (!sandboxReady()) GTEST_SKIP();
  const ProbeCase& c = GetParam();
  Stage stage(c.dns, c.fullAddress, c.serverAddress, c.script);

  const Captured run = runCheckWith(c.arguments);
  const std::int64_t duration = expectVerdict(run, c.want);
  EXPECT_GE(duration, c.want.measured ? c.minDuration.count() : 0);
  EXPECT_GE(run.elapsed, c.minElapsed);
  EXPECT_LE(run.elapsed, c.maxElapsed);
  stage.expectContact(c.contact == ProbeCase::Contact::kQuery);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Probe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reset right at accept races with the check: the connect, the send or the read sees it,
// depending on how far the check got when the reset arrived.
TEST(Probe, ResetAtAccept) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  ScriptedServer server("127.0.0.2", {Kind::kResetAtAccept, {}});
  const Captured run = runCheckWith({"-s", "127.0.0.2"});
  const Verdict seen[] = {
      connectFailure("127.0.0.2:43", "Connection reset by peer"),
      {0, false, "ERROR: could not send data to whois: Connection reset by peer\n\n", 2},
      readFailure("Connection reset by peer"),
  };
  const Verdict* want = &seen[2];
  for (const Verdict& v : seen)
    if (run.err.size() > 20 && run.err.substr(20) == v.message) want = &v;
  expectVerdict(run, *want);
}

// The header reads the time of writing in the process's zone; the metric stamps stay the start.
TEST(Probe, HeaderIsTheTimeOfWritingInTheProcessZone) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  ScriptedServer server("127.0.0.2", reply({"alive\r\n"}, 2100ms));
  const Captured run = runProgram(programPath(), {"-s", "127.0.0.2"}, environment("ZZZ-05:30"));
  ASSERT_EQ(run.out.substr(0, 24), "zentu.whois.available 1 ");
  const std::int64_t stamp = std::stoll(run.out.substr(24));
  EXPECT_GE(stamp, run.wallBefore);
  EXPECT_LE(stamp, run.wallBefore + 1);
  // At least two seconds after the start, five and a half hours east of UTC.
  bool found = false;
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved != nullptr ? saved : "";
  setenv("TZ", "ZZZ-05:30", 1);
  tzset();
  for (std::int64_t s = stamp + 2; s <= run.wallAfter; ++s)
    found = found || run.err.rfind(header(static_cast<std::time_t>(s)), 0) == 0;
  saved != nullptr ? setenv("TZ", savedTz.c_str(), 1) : unsetenv("TZ");
  tzset();
  EXPECT_TRUE(found) << run.err;
  EXPECT_EQ(run.err.substr(20), "OK: whois replied 'alive'\n\n");
}

TEST(Probe, HeaderFollowsTheSystemZoneWithoutTz) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved != nullptr ? saved : "";
  unsetenv("TZ");
  tzset();
  const Captured run = runProgram(programPath(), {"-s", "127.0.0.2"}, environment(nullptr));
  expectVerdict(run, connectFailure("127.0.0.2:43", "Connection refused"));
  if (saved != nullptr) setenv("TZ", savedTz.c_str(), 1);
  tzset();
}

// A collector that closed its pipe does not turn the verdict into a death by signal.
TEST(Probe, ClosedStandardOutputKeepsTheExitStatus) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  ScriptedServer server("127.0.0.2", reply({"alive\r\n"}));
  const Captured run = runChild([] {
    int p[2];
    if (pipe(p) != 0) return 100;
    close(p[0]);
    dup2(p[1], STDOUT_FILENO);
    signal(SIGPIPE, SIG_DFL);
    const char* argv[] = {programPath().c_str(), "-s", "127.0.0.2", nullptr};
    const char* envp[] = {"TZ=UTC0", nullptr};
    execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
    return 127;
  });
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.substr(20), "OK: whois replied 'alive'\n\n");
  EXPECT_EQ(run.status, 0);
}

// Started with standard descriptors closed, the check must not let its connection take their
// place: the server receives the query and nothing else, with /dev/null and without it.
TEST(Probe, ClosedStandardDescriptorsStayOffTheConnection) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  const struct {
    const char* name;
    bool devNull;
    int firstClosed, lastClosed;
  } cases[] = {
      {"all three", true, STDIN_FILENO, STDERR_FILENO},
      {"all three, no /dev/null", false, STDIN_FILENO, STDERR_FILENO},
      {"standard output, no /dev/null", false, STDOUT_FILENO, STDOUT_FILENO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server("127.0.0.2", reply({"alive\r\n"}));
    const Captured run = runChild([&c] {
      // An empty /dev in a mount namespace of the child's own.
      if (!c.devNull &&
          (unshare(CLONE_NEWNS) != 0 ||
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           mount("none", "/dev", "tmpfs", 0, nullptr) != 0 || access("/dev/null", F_OK) == 0))
        return 100;
      for (int fd = c.firstClosed; fd <= c.lastClosed; ++fd) close(fd);
      const char* argv[] = {programPath().c_str(), "-s", "127.0.0.2", nullptr};
      const char* envp[] = {"TZ=UTC0", nullptr};
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
      return 127;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(server.received(), kQueryBytes);
    if (c.lastClosed == STDOUT_FILENO) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.substr(20), kAlive.message);
    }
  }
}

// The header is read from the clock the start is read from, so it never shows an earlier second
// than the metric stamp. A coarser clock lags for a few milliseconds after each second begins:
// probes run back to back through one whole second, from boundary to boundary.
TEST(Probe, HeaderNeverPrecedesTheStart) {
  if (!sandboxReady()) GTEST_SKIP();
  setenv("TZ", "UTC0", 1);
  tzset();
  const Limits limits{300ms, 300ms, 1024, 250ms, {}};
  const std::int64_t first = wallClockSeconds();
  Captured run;
  int runs = 0;
  for (const auto until = Clock::now() + 4s;
       wallClockSeconds() < first + 2 && Clock::now() < until && runs < 200'000; ++runs) {
    run = runHere([&] { return runCheck("127.0.0.9:43", limits); });
    long long stamp = 0;
    tm header{};
    ASSERT_EQ(std::sscanf(run.out.c_str(), "zentu.whois.available 0 %lld", &stamp), 1) << run.out;
    ASSERT_NE(strptime(run.err.c_str(), "%Y/%m/%d %H:%M:%S ", &header), nullptr) << run.err;
    ASSERT_GE(timegm(&header), stamp) << "after " << runs << " probes: " << run.err << run.out;
  }
  EXPECT_GE(wallClockSeconds(), first + 2) << "only " << runs << " probes";
  expectVerdict(run, connectFailure("127.0.0.9:43", "Connection refused"));
}

// Runs the check under an address-space limit, set in the child just before exec.
Captured runWithAddressSpace(rlim_t bytes, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(programPath().c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* envp[] = {"TZ=UTC0", nullptr};
  return runChild([&] {
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 100;
    execve(argv[0], argv.data(), const_cast<char**>(envp));
    return 127;
  });
}

// Short of address space, a run ends in its row of the outcome table, or before any connection
// when the loader or the runtime's start-up cannot be met; never by a signal. The limit steps up
// from below the loader's minimum until the probe has room; the reply is as long as the size
// limit allows, so that in between the reply's buffer is what runs short.
TEST(Probe, ShortOfAddressSpaceEndsInARowNeverInASignal) {
#if defined(__SANITIZE_ADDRESS__) || ZENTU_HAS_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory needs far more address space than is tried here";
#endif
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  const std::string fullReply = std::string(1'048'576 - 5, 'x') + "alive";
  const std::string beforeTheProbe = programPath() + ": out of memory before the probe\n";
  const std::string loaderFailed = programPath() + ": error while loading shared libraries: ";
  for (const std::string host : {"127.0.0.2", "whois.test"}) {
    const std::string address = host + ":43";
    const Verdict connectPrefix = connectFailure(address, "");
    bool exitedBeforeConnecting = false, outOfMemoryWhileReading = false;
    int aliveInARow = 0;
    std::optional<ScriptedServer> server;
    rlim_t kib = 1024;
    for (; kib <= rlim_t{64} * 1024 && aliveInARow < 3; kib += 16) {
      SCOPED_TRACE(host + " with " + std::to_string(kib) + " KiB");
      if (!server) server.emplace("127.0.0.2", reply({fullReply}));
      const Captured run = runWithAddressSpace(kib * 1024, {"-s", host});
      ASSERT_LT(run.status, 128) << "ended by signal " << run.status - 128 << ": " << run.err;
      if (run.status == 127) {
        // The loader's own message, the dynamic linker's, or the runtime's start-up.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err == beforeTheProbe || run.err.starts_with(loaderFailed) ||
                    run.err == "cannot allocate TLS data structures for initial thread\n")
            << run.err;
        exitedBeforeConnecting = true;
        continue;
      }
      const std::string message = run.err.size() > 20 ? run.err.substr(20) : run.err;
      const std::string_view connectText =
          std::string_view(connectPrefix.message)
              .substr(0, connectPrefix.message.size() - 2);  // without the record's "\n\n"
      Verdict want = kAlive;
      bool connected = true;
      if (message.starts_with(connectText)) {
        want = connectFailure(
            address, message.substr(connectText.size(), message.size() - connectText.size() - 2));
        connected = false;
      } else if (message != kAlive.message) {
        want = readFailure(std::string(kOutOfMemory));
        outOfMemoryWhileReading = true;
      }
      expectVerdict(run, want);
      aliveInARow = message == kAlive.message ? aliveInARow + 1 : 0;
      if (connected) {
        EXPECT_EQ(server->received(), kQueryBytes);
        server.reset();
      }
    }
    EXPECT_TRUE(exitedBeforeConnecting) << host << ": the first limit is not below the loader's";
    EXPECT_TRUE(outOfMemoryWhileReading) << host << ": the reply's buffer never ran short";
    EXPECT_EQ(aliveInARow, 3) << host << ": not alive even with " << kib << " KiB";
  }
}

// Command lines the check refuses or answers without probing: nothing on standard error.
TEST(CommandLine, EndsBeforeAnyProbe) {
  if (!sandboxReady()) GTEST_SKIP();
  StubNameServer dns(Dns::kNoSuchName);
  ScriptedServer server("127.0.0.1", reply({"alive\r\n"}));
  const std::string usage = "Usage: " + programPath() +
                            " <flags>\n\nFlags:\n  -s  --server\t\tsets the whois-server used to "
                            "perform the check\n";
  const std::string missing = "string flag --server missing or no string value given\n";
  const struct {
    std::vector<std::string> arguments;
    std::string out;
    int status;
  } cases[] = {
      {{}, missing, 1},
      {{"-s"}, missing, 1},
      {{"--server", "42"}, missing, 1},
      {{"--server=localhost"}, missing, 1},
      {{"-s", "a", "--server", "b"}, "--server specified more than once\n", 1},
      {{"--server", "a", "-s", "b"}, "-s specified more than once\n", 1},
      {{"-h"}, usage, 0},
      {{"-s", "localhost", "--help"}, usage, 0},
  };
  for (const auto& c : cases) {
    const Captured run = runCheckWith(c.arguments);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
  }
  EXPECT_FALSE(server.contacted());
}

// The same sequence with short limits, so every "limit reached" path also runs in milliseconds.
struct LimitCase {
  const char* name;
  std::string whoisServer;
  std::string serverAddress;
  Script script;
  std::vector<std::string> fullAddresses;
  Dns dns;
  Limits limits;
  Verdict want;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

Limits shortLimits(std::size_t maxReply = 1'048'576) { return {300ms, 300ms, maxReply, 250ms, {}}; }

const std::string kSixteen = "0123456789alive\n";

const LimitCase kLimitCases[] = {
    {"ConnectLimit",
     "127.0.0.3:43",
     "",
     {},
     {"127.0.0.3"},
     Dns::kNoSuchName,
     shortLimits(),
     connectFailure("127.0.0.3:43", "no answer within the 300 ms limit")},
    {"ConnectLimitOnEveryAddress",
     "dead-first.test:43",
     "",
     {},
     {"::1", "127.0.0.1"},
     Dns::kNoSuchName,
     {700ms, 300ms, 1'048'576, 250ms, {}},
     connectFailure("dead-first.test:43",
                    "connect to [::1]:43: no answer within the 700 ms limit; "
                    "connect to 127.0.0.1:43: no answer within the 700 ms limit")},
    {"ResolutionLimit",
     "silent.test:43",
     "",
     {},
     {},
     Dns::kSilent,
     shortLimits(),
     connectFailure("silent.test:43", "lookup silent.test: no answer within the 300 ms limit")},
    {"ReplyTimeLimit",
     "127.0.0.2:43",
     "127.0.0.2",
     {Kind::kNeverClose, {"alive"}},
     {},
     Dns::kNoSuchName,
     shortLimits(),
     readFailure("reply not complete within the 300 ms limit")},
    {"ReplyLimitCountsFromTheConnection",
     "dead-first.test:43",
     "127.0.0.1",
     reply({"alive\r\n"}, 300ms),
     {"::1"},
     Dns::kNoSuchName,
     {2000ms, 600ms, 1'048'576, 500ms, {}},
     kAlive},
    {"ReplyOfExactlyTheSizeLimit",
     "127.0.0.2:43",
     "127.0.0.2",
     reply({kSixteen}),
     {},
     Dns::kNoSuchName,
     shortLimits(16),
     kAlive},
    {"ReplyOneByteOverTheSizeLimit",
     "127.0.0.2:43",
     "127.0.0.2",
     reply({kSixteen + "x"}),
     {},
     Dns::kNoSuchName,
     shortLimits(16),
     readFailure("reply longer than the limit of 16 bytes")},
};

class Limit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limit, IsReachedThroughTheSamePath) {
  if (!sandboxReady()) GTEST_SKIP();
  const LimitCase& c = GetParam();
  StubNameServer dns(c.dns);
  std::vector<std::unique_ptr<FullListener>> full;
  for (const std::string& a : c.fullAddresses) full.push_back(std::make_unique<FullListener>(a));
  std::optional<ScriptedServer> server;
  if (!c.serverAddress.empty()) server.emplace(c.serverAddress, c.script);
  setenv("TZ", "UTC0", 1);
  tzset();
  const Captured run = runHere([&] { return runCheck(c.whoisServer, c.limits); });
  expectVerdict(run, c.want);
  EXPECT_LE(run.elapsed, 3s);
  if (server) {
    EXPECT_EQ(server->received(), kQueryBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Limit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed attempt starts the next one at once, not after the attempt delay: with a delay far
// longer than the test allows, a refused first address must still give way to the second.
TEST(Connect, TriesTheNextAddressAtOnceWhenOneFails) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedServer server("127.0.0.1", reply({"alive\r\n"}));
  Fd connection;
  std::string failure;
  const auto started = Clock::now();
  EXPECT_TRUE(connectTo("dead-first.test:43", {started + 30s, 30s}, 20s, connection, failure))
      << failure;
  EXPECT_LT(Clock::now() - started, 10s);
}

// The open connection carries keep-alive: on, 15 s idle, 15 s between probes.
TEST(Connect, SwitchesKeepAliveOn) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedServer server("127.0.0.2", reply({"alive\r\n"}));
  Fd connection;
  std::string failure;
  ASSERT_TRUE(connectTo("127.0.0.2:43", {Clock::now() + 5s, 5s}, 250ms, connection, failure))
      << failure;
  int on = 0, idle = 0, interval = 0;
  socklen_t length = sizeof(int);
  getsockopt(connection.get(), SOL_SOCKET, SO_KEEPALIVE, &on, &length);
  getsockopt(connection.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
  getsockopt(connection.get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 15);
  EXPECT_EQ(interval, 15);
}

// A peer that has reset the connection is reported on send, and a second send does not raise
// SIGPIPE (the child runs with the default action, so a signal would end it).
TEST(Send, ReportsAResetPeerWithoutASignal) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedServer server("127.0.0.2", {Kind::kResetAtAccept, {}});
  signal(SIGPIPE, SIG_DFL);  // a send that raised SIGPIPE would end this test process
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(43);
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  pollfd p{fd.get(), POLLRDHUP, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);  // the reset has arrived
  const Deadline by{Clock::now() + 1s, 1s};
  std::string first, second;
  EXPECT_FALSE(sendQuery(fd.get(), "alive@whois\r\n", by, first));
  EXPECT_FALSE(sendQuery(fd.get(), "alive@whois\r\n", by, second));
  EXPECT_EQ(first, "Connection reset by peer");
  EXPECT_EQ(second, "Broken pipe");
}

}  // namespace
}  // namespace zentu::testing
