// End-to-end tests of the check against scripted loopback whois servers and name servers.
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

#include "behaviours.h"
#include "check.h"
#include "log_record.h"
#include "manpage.h"
#include "probe.h"
#include "report.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// The zentu-whois executable under test.
const std::string kProgram = PROGRAM_PATH;

// Every server behaviour both front ends share, as zentu-whois reports it.
class Probe : public ::testing::TestWithParam<Behaviour> {};

TEST_P(Probe, ReportsTheOutcome) { expectBehaviour(GetParam(), FrontEnd::kCheck, kProgram); }

INSTANTIATE_TEST_SUITE_P(Servers, Probe, ::testing::ValuesIn(serverBehaviours()),
                         [](const auto& info) { return std::string(info.param.name); });

// Hosts zentu-whois takes to the probe where the plugin refuses them on its command line.
struct HostCase {
  const char* name;
  std::string host;
  Loopback loopback{};
  Verdict want;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

const HostCase kHostCases[] = {
    {.name = "HostWithPort",
     .host = "127.0.0.2:43",
     .loopback = {.server = "127.0.0.2"},
     .want = connectFailure("127.0.0.2:43:43", kColonRule)},
    {.name = "BareIpv6Literal",
     .host = "::1",
     .loopback = {.server = "::1"},
     .want = connectFailure("::1:43", kColonRule)},
    {.name = "BracketedIpv6WithPort",
     .host = "[::1]:43",
     .loopback = {.server = "::1"},
     .want = connectFailure("[::1]:43:43", "invalid address: misplaced square bracket")},
};

class Host : public ::testing::TestWithParam<HostCase> {};

TEST_P(Host, IsRefusedBeforeAnyConnection) {
  if (!sandboxReady()) GTEST_SKIP();
  const HostCase& c = GetParam();
  Stage stage(c.loopback);
  const Captured run = runCheckWith(kProgram, {"-s", c.host});
  expectVerdict(run, c.want);
  EXPECT_LE(run.elapsed, 5s);
  stage.expectContact(Contact::kNone);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Host, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reset right at accept races with the check: the connect, the send or the read sees it,
// depending on how far the check got when the reset arrived.
TEST(Probe, ResetAtAccept) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  ScriptedServer server("127.0.0.2", {.resetAtAccept = true});
  const Captured run = runCheckWith(kProgram, {"-s", "127.0.0.2"});
  const Verdict seen[] = {
      connectFailure("127.0.0.2:43", "Connection reset by peer"),
      sendFailure("Connection reset by peer"),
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
  ScriptedNameServer dns(kNoSuchNameServer);
  ScriptedServer server("127.0.0.2", {.chunks = {"alive\r\n"}, .delay = 2100ms});
  const Captured run = runProgram(kProgram, {"-s", "127.0.0.2"}, environment("ZZZ-05:30"));
  ASSERT_EQ(run.out.substr(0, 24), "zentu.whois.available 1 ");
  const std::int64_t stamp = std::stoll(run.out.substr(24));
  // The start: not before the run, and at least the server's two seconds before its end.
  EXPECT_GE(stamp, run.wallBefore);
  EXPECT_LE(stamp + 2, run.wallAfter);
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
  ScriptedNameServer dns(kNoSuchNameServer);
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved != nullptr ? saved : "";
  unsetenv("TZ");
  tzset();
  const Captured run = runProgram(kProgram, {"-s", "127.0.0.2"}, environment(nullptr));
  expectVerdict(run, connectFailure("127.0.0.2:43", "Connection refused"));
  if (saved != nullptr) setenv("TZ", savedTz.c_str(), 1);
  tzset();
}

// A collector that closed its pipe does not turn the verdict into a death by signal.
TEST(Probe, ClosedStandardOutputKeepsTheExitStatus) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  ScriptedServer server("127.0.0.2", kAliveReply);
  const Captured run = runChild([] {
    int p[2];
    if (pipe(p) != 0) return 100;
    close(p[0]);
    dup2(p[1], STDOUT_FILENO);
    signal(SIGPIPE, SIG_DFL);
    const char* argv[] = {kProgram.c_str(), "-s", "127.0.0.2", nullptr};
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
  ScriptedNameServer dns(kNoSuchNameServer);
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
    ScriptedServer server("127.0.0.2", kAliveReply);
    const Captured run = runChild([&c] {
      // An empty /dev in a mount namespace of the child's own; the sandbox's mounts are private,
      // so are their copies (and in a builder's chroot "/" could not be made private again).
      if (!c.devNull &&
          (unshare(CLONE_NEWNS) != 0 || mount("none", "/dev", "tmpfs", 0, nullptr) != 0 ||
           access("/dev/null", F_OK) == 0))
        return 100;
      for (int fd = c.firstClosed; fd <= c.lastClosed; ++fd) close(fd);
      const char* argv[] = {kProgram.c_str(), "-s", "127.0.0.2", nullptr};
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
  const Limits limits{.connect = 300ms, .reply = 300ms, .maxReply = 1024};
  const std::int64_t first = wallClockSeconds();
  Captured run;
  int runs = 0;
  for (const auto until = std::chrono::steady_clock::now() + 4s;
       wallClockSeconds() < first + 2 && std::chrono::steady_clock::now() < until && runs < 200'000;
       ++runs) {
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

// The header at fixed instants: the hour on the 24-hour clock, the date and time in the zone.
TEST(LogHeader, IsTheSecondInTheProcessZone) {
  const struct {
    const char* tz;
    std::time_t at;
    const char* header;
  } cases[] = {
      {"UTC0", 1'800'018'309, "2027/01/15 13:05:09 "},
      {"ZZZ-05:30", 1'800'018'309, "2027/01/15 18:35:09 "},
      {"ZZZ-05:30", 1'798'761'599, "2027/01/01 05:29:59 "},
      {"ZZZ+10", 1'798'761'599, "2026/12/31 13:59:59 "},
  };
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved != nullptr ? saved : "";
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    char out[kLogHeaderRoom];
    const std::size_t length = formatLogHeader(c.at, out);
    EXPECT_EQ(std::string(out, length), c.header) << c.tz << " " << c.at;
  }
  saved != nullptr ? setenv("TZ", savedTz.c_str(), 1) : unsetenv("TZ");
  tzset();
}

// Short of address space, a run ends in its row of the outcome table, or before any connection
// when the loader or the runtime's start-up cannot be met; never by a signal. The limit steps up
// from below the loader's minimum until the probe has room; the reply is as long as the size
// limit allows, so that in between the reply's buffer is what runs short. The limit takes coarse
// steps while the outcome stays the same, and where two coarse steps differ, every fine step
// between them is tried too, so that each transition is crossed at the fine step's grain.
TEST(Probe, ShortOfAddressSpaceEndsInARowNeverInASignal) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs far more address space than is tried here";
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  const std::string fullReply = std::string(kMaxReply - 5, 'x') + "alive";
  const std::string beforeTheProbe = kProgram + ": out of memory before the probe\n";
  const std::string loaderFailed = kProgram + ": error while loading shared libraries: ";
  enum class Outcome { kBeforeConnecting, kConnectFailed, kOutOfMemoryWhileReading, kAlive };
  constexpr std::uint64_t kFineKib = 16, kCoarseKib = 128, kMostKib = std::uint64_t{64} * 1024;
  for (const std::string host : {"127.0.0.2", "whois.test"}) {
    const std::string address = host + ":43";
    const Verdict connectPrefix = connectFailure(address, "");
    bool exitedBeforeConnecting = false, outOfMemoryWhileReading = false;
    std::optional<ScriptedServer> server;
    // One run with KIB KiB of address space; its outcome in OUTCOME.
    const auto runWith = [&](std::uint64_t kib, Outcome& outcome) {
      SCOPED_TRACE(host + " with " + std::to_string(kib) + " KiB");
      if (!server) server.emplace("127.0.0.2", Script{.chunks = {fullReply}});
      const Captured run = runCheckWith(kProgram, {"-s", host}, {.addressSpace = kib * 1024});
      ASSERT_LT(run.status, 128) << "ended by signal " << run.status - 128 << ": " << run.err;
      if (run.status == 127) {
        // The loader's own message, the dynamic linker's, or the runtime's start-up.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err == beforeTheProbe || run.err.starts_with(loaderFailed) ||
                    run.err == "cannot allocate TLS data structures for initial thread\n")
            << run.err;
        exitedBeforeConnecting = true;
        outcome = Outcome::kBeforeConnecting;
        return;
      }
      const std::string message = run.err.size() > 20 ? run.err.substr(20) : run.err;
      const std::string_view connectText =
          std::string_view(connectPrefix.message)
              .substr(0, connectPrefix.message.size() - 2);  // without the record's "\n\n"
      Verdict want = kAlive;
      outcome = Outcome::kAlive;
      if (message.starts_with(connectText)) {
        want = connectFailure(
            address, message.substr(connectText.size(), message.size() - connectText.size() - 2));
        outcome = Outcome::kConnectFailed;
      } else if (message != kAlive.message) {
        want = readFailure("out of memory");
        outOfMemoryWhileReading = true;
        outcome = Outcome::kOutOfMemoryWhileReading;
      }
      expectVerdict(run, want);
      if (outcome != Outcome::kConnectFailed) {
        EXPECT_EQ(server->received(), kQueryBytes);
        server.reset();
      }
    };
    std::uint64_t kib = 1024;
    Outcome last{};
    runWith(kib, last);
    if (HasFatalFailure()) return;
    int aliveInARow = last == Outcome::kAlive ? 1 : 0;
    for (; kib + kCoarseKib <= kMostKib && aliveInARow < 3; kib += kCoarseKib) {
      Outcome next{}, between{};
      runWith(kib + kCoarseKib, next);
      if (HasFatalFailure()) return;
      for (std::uint64_t fine = kib + kFineKib; next != last && fine < kib + kCoarseKib;
           fine += kFineKib) {
        runWith(fine, between);
        if (HasFatalFailure()) return;
      }
      last = next;
      aliveInARow = next == Outcome::kAlive ? aliveInARow + 1 : 0;
    }
    EXPECT_TRUE(exitedBeforeConnecting) << host << ": the first limit is not below the loader's";
    EXPECT_TRUE(outOfMemoryWhileReading) << host << ": the reply's buffer never ran short";
    EXPECT_EQ(aliveInARow, 3) << host << ": not alive even with " << kib << " KiB";
  }
}

// The reply's buffer grows with the reply: the least address space in which a short reply is
// found alive is far too little for the longest reply the check accepts, which then runs out of
// memory while reading. Limits step up from below the loader's minimum.
TEST(Probe, ShortReplyNeedsFarLessRoomThanTheLongest) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs far more address space than is tried here";
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  const std::string connectText = "ERROR: could not connect to 127.0.0.2:43: ";
  std::optional<ScriptedServer> server;
  std::uint64_t kib = 1024;
  for (; kib <= std::uint64_t{64} * 1024; kib += 16) {
    if (!server) server.emplace("127.0.0.2", kAliveReply);
    const Captured run = runCheckWith(kProgram, {"-s", "127.0.0.2"}, {.addressSpace = kib * 1024});
    ASSERT_LT(run.status, 128) << "ended by signal " << run.status - 128 << ": " << run.err;
    const std::string message = run.err.size() > 20 ? run.err.substr(20) : run.err;
    if (run.status == 127 || message.starts_with(connectText)) continue;
    server.reset();
    if (message == kAlive.message) break;
  }
  SCOPED_TRACE("a short reply alive with " + std::to_string(kib) + " KiB");
  ScriptedServer longest("127.0.0.2", {.chunks = {std::string(kMaxReply - 5, 'x') + "alive"}});
  const Captured run =
      runCheckWith(kProgram, {"-s", "127.0.0.2"}, {.addressSpace = (kib + 256) * 1024});
  expectVerdict(run, readFailure("out of memory"));
  EXPECT_EQ(longest.received(), kQueryBytes);
}

// Command lines the check refuses or answers without probing: nothing on standard error.
TEST(CommandLine, EndsBeforeAnyProbe) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  ScriptedServer server("127.0.0.1", kAliveReply);
  const std::string usage = "Usage: " + kProgram +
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
    const Captured run = runCheckWith(kProgram, c.arguments);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
  }
  EXPECT_FALSE(server.contacted());
}

// Every outcome zentu-whois(1) lists ends the program with the exit status the page gives it,
// and every outcome the program reaches is on the list; the page's EXIT STATUS says the same.
TEST(Check, ExitsAsTheManPageSays) {
  if (!sandboxReady()) GTEST_SKIP();
  const Loopback live{.server = "127.0.0.2"};
  const char* failed = "The probe failed";
  const std::vector<OutcomeRun> runs = {
      {.name = "Alive",
       .loopback = live,
       .arguments = {"-s", "127.0.0.2"},
       .exitEntry = "The server is alive"},
      {.name = "NoMarker",
       .loopback = {.server = "127.0.0.2", .script = {.chunks = {"% no entries found\r\n"}}},
       .arguments = {"-s", "127.0.0.2"},
       .exitEntry = failed},
      {.name = "Refused", .arguments = {"-s", "127.0.0.2"}, .exitEntry = failed},
      {.name = "Wildcard", .arguments = {"-s", "*"}, .exitEntry = failed},
      {.name = "NotSent",
       .loopback = live,
       .arguments = {"-s", "127.0.0.2"},
       .confines = {.sendError = ECONNRESET},
       .exitEntry = failed},
      {.name = "Reset",
       .loopback = {.server = "127.0.0.2",
                    .script = {.chunks = {"alive\r\n"}, .then = Then::kReset}},
       .arguments = {"-s", "127.0.0.2"},
       .exitEntry = failed},
  };
  // The record's message, after its date and time ("2024/05/17 14:03:09 ").
  std::vector<ExitSeen> seen = expectManOutcomes(
      "zentu-whois", kProgram, runs, environment("UTC0"), [](const Captured& run) {
        return run.err.substr(std::min<std::size_t>(20, run.err.size()));
      });
  seen.push_back({"Help", "the usage text was printed", runCheckWith(kProgram, {"-h"}).status});
  seen.push_back({"RepeatedFlag", "The command line is unusable",
                  runCheckWith(kProgram, {"-s", "a", "--server", "b"}).status});
  expectExitStatuses("zentu-whois", seen);
}

}  // namespace
}  // namespace zentu::testing
