// zentu-whois-exporter end to end: the exporter started in the sandbox on a loopback port and
// asked over HTTP, each answer's status and exact body, what its log says, what the scripted
// whois server was sent, and promtool's verdict on every series it serves.
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fd.h"
#include "folders.h"
#include "http_client.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "service.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

// Starts the built exporter as a process, asks it over HTTP and compares statuses, bodies and log
// lines with texts written out in full here. Most tests follow one path: set up a Stage with the
// loopback's servers, start an Exporter with its flags, wait for up, ask, then check what the
// whois side was sent. probeBody and metricsBody build the expected series, and shaped takes the
// varying seconds out of an answer before it is compared. Tables of cases feed the parameterised
// tests and several loops.
const std::string kProgram = PROGRAM_PATH;
// The port is fixed and stands again as a number in Exporter, answeredConnection, the flags of the
// tests that start a Service themselves and the expected log lines; all of them have to change
// together.
const std::string kBase = "http://127.0.0.1:9843";
// Written out here and not taken from series.h, so a changed content type in the exporter fails
// these tests.
constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kPlainText = "text/plain; charset=utf-8";

void writeFile(const std::string& path, const std::string& text) {
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the exporter is started or signalled. Truncating lets the reload tests write a shorter
  // file over a longer one.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The exporter on 127.0.0.1:9843 with the flags given, until the test ends.
class Exporter {
 public:
  // The process starts with the object, so a test must wait for up before it asks, or for the exit
  // status when the exporter is meant to refuse.
  explicit Exporter(std::vector<std::string> flags)
      : service_(kProgram, withListen(std::move(flags)), environment()) {}
  bool up() { return service_.listening("127.0.0.1", 9843); }
  Service& service() { return service_; }

 private:
  // Static because it runs while service_ is still being made. Takes the flags by value, so the
  // caller's list is not changed.
  static std::vector<std::string> withListen(std::vector<std::string> flags) {
    flags.insert(flags.begin(), "--web.listen-address=127.0.0.1:9843");
    return flags;
  }
  Service service_;
};

// A bcrypt hash of the password, of a low cost (5) so that the rows run quickly.
std::string bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  // With no random bytes given, libcrypt draws its own, so two calls for one password give
  // different hashes and a test cannot compare hashes as texts.
  crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt);
  // crypt_rn returns a pointer into data, and the conversion to std::string copies the hash before
  // data goes.
  return crypt_rn(password.c_str(), salt, &data, sizeof data);
}

// promtool's verdict on a series text: "" when it finds nothing to say.
std::string promtoolSays(const std::string& text) {
  // Without promtool the absence is reported and the verdict is empty, so the caller's comparison
  // with "" holds and the rest of its test still counts.
  if (access("/usr/bin/promtool", X_OK) != 0) {
    reportMissing("promtool check metrics", "/usr/bin/promtool is not installed");
    return "";
  }
  Folder folder;
  writeFile(folder.path() + "/series", text);
  // The shell is there for the redirection alone; exec puts promtool in its place, so the status
  // is promtool's own.
  const Captured run = runProgram(
      "/bin/sh", {"-c", "exec /usr/bin/promtool check metrics < " + folder.path() + "/series"},
      environment());
  // Any word on either output counts as a finding, even with status 0.
  return run.status == 0 && run.out.empty() && run.err.empty()
             ? ""
             : "status " + std::to_string(run.status) + ": " + run.out + run.err;
}

// A probe's series as the exporter writes them, with {S} where a run's seconds stand.
std::string probeBody(int success, const std::string& stage, int replyBytes, int ipProtocol,
                      bool phases) {
  std::string text =
      "# HELP probe_success Whether the whois probe succeeded.\n"
      "# TYPE probe_success gauge\n"
      "probe_success " +
      std::to_string(success) +
      "\n"
      "# HELP probe_duration_seconds How long the whois probe took, failed or not, in seconds.\n"
      "# TYPE probe_duration_seconds gauge\n"
      "probe_duration_seconds {S}\n";
  // Goes with the reply having been read, not with success: the WrongReply row has success 0 and
  // phases all the same.
  if (phases) {
    text +=
        "# HELP zentu_whois_phase_seconds Phases of a probe that read the reply, adding up to its "
        "response time.\n"
        "# TYPE zentu_whois_phase_seconds gauge\n";
    for (const char* phase : {"resolve", "connect", "firstbyte", "transfer"})
      text += std::string("zentu_whois_phase_seconds{phase=\"") + phase + "\"} {S}\n";
  }
  text +=
      "# HELP zentu_whois_failure_stage 1 for the stage a failed probe stopped in, else 0.\n"
      "# TYPE zentu_whois_failure_stage gauge\n";
  // An empty stage equals none of the six names, so a successful probe expects six zeros;
  // "connect" gives a 1 on that line alone.
  for (const char* each : {"lookup", "connect", "send", "reply", "expect", "timeout"})
    text += std::string("zentu_whois_failure_stage{stage=\"") + each + "\"} " +
            (stage == each ? "1" : "0") + "\n";
  return text +
         "# HELP zentu_whois_reply_bytes Bytes of the reply read, also of one that failed.\n"
         "# TYPE zentu_whois_reply_bytes gauge\n"
         "zentu_whois_reply_bytes " +
         std::to_string(replyBytes) +
         "\n"
         "# HELP zentu_whois_ip_protocol The IP version of the address that connected, 4 or 6; 0 "
         "when none did.\n"
         "# TYPE zentu_whois_ip_protocol gauge\n"
         "zentu_whois_ip_protocol " +
         std::to_string(ipProtocol) + "\n";
}

// The body with each seconds value (six decimals) of the duration and the phases made {S}, and
// the duration in seconds.
std::string shaped(const std::string& body, double& duration) {
  // Group 1 is the line up to its value, group 2 the series and group 3 the seconds:
  // "probe_duration_seconds 0.012345" becomes "probe_duration_seconds {S}" and sets duration to
  // 0.012345. A value with another number of decimals does not match, stays as it is and fails the
  // comparison.
  static const std::regex kSeconds(
      R"(^((probe_duration_seconds|zentu_whois_phase_seconds\{phase="[a-z]+"\}) )([0-9]+\.[0-9]{6})$)");
  std::string out;
  std::size_t from = 0;
  while (from < body.size()) {
    const std::size_t end = body.find('\n', from);
    std::string line = body.substr(from, end == std::string::npos ? end : end - from);
    std::smatch match;
    if (std::regex_match(line, match, kSeconds)) {
      // duration is written only when its line is found; callers start it at -1, which stays if
      // the series is missing.
      if (match[2] == "probe_duration_seconds") duration = std::stod(match[3]);
      line = match[1].str() + "{S}";
    }
    out += line;
    // A last line without a line feed gets none here, so an answer lacking its final one differs
    // from the expected body.
    if (end == std::string::npos) break;
    out += '\n';
    from = end + 1;
  }
  return out;
}

// The exporter's own series with the counts given.
struct Tally {
  // Cases name just the counts that are not 0, by designated initialisers, which C++ wants in the
  // order of these fields.
  int successes = 0;
  int failures = 0;
  int inFlight = 0;
  int badRequest = 0;
  int unknownModule = 0;
  int notAllowed = 0;
  int busy = 0;
  int unauthorized = 0;
};

// metricsBody({}) is what a fresh exporter serves: every series is there with 0. The version is
// the build's own ZENTU_VERSION, so that line needs no care at a release.
std::string metricsBody(const Tally& t) {
  return "# HELP zentu_whois_exporter_probes_total Probes run, by outcome.\n"
         "# TYPE zentu_whois_exporter_probes_total counter\n"
         "zentu_whois_exporter_probes_total{outcome=\"success\"} " +
         std::to_string(t.successes) +
         "\n"
         "zentu_whois_exporter_probes_total{outcome=\"failure\"} " +
         std::to_string(t.failures) +
         "\n"
         "# HELP zentu_whois_exporter_probes_in_flight Probes running now.\n"
         "# TYPE zentu_whois_exporter_probes_in_flight gauge\n"
         "zentu_whois_exporter_probes_in_flight " +
         std::to_string(t.inFlight) +
         "\n"
         "# HELP zentu_whois_exporter_requests_refused_total Requests answered without a probe, "
         "by reason.\n"
         "# TYPE zentu_whois_exporter_requests_refused_total counter\n"
         "zentu_whois_exporter_requests_refused_total{reason=\"bad_request\"} " +
         std::to_string(t.badRequest) +
         "\nzentu_whois_exporter_requests_refused_total{reason=\"unknown_module\"} " +
         std::to_string(t.unknownModule) +
         "\nzentu_whois_exporter_requests_refused_total{reason=\"not_allowed\"} " +
         std::to_string(t.notAllowed) +
         "\nzentu_whois_exporter_requests_refused_total{reason=\"busy\"} " +
         std::to_string(t.busy) +
         "\nzentu_whois_exporter_requests_refused_total{reason=\"unauthorized\"} " +
         std::to_string(t.unauthorized) +
         "\n"
         "# HELP zentu_whois_exporter_build_info The exporter's version, always 1.\n"
         "# TYPE zentu_whois_exporter_build_info gauge\n"
         "zentu_whois_exporter_build_info{version=\"" ZENTU_VERSION "\"} 1\n";
}

// Does not name whois, so the probe rows that give no module also show that the built-in one stays
// beside a file's modules. quick sets a timeout alone and keeps the default port, query and
// expected text.
const std::string kModules =
    "modules:\n"
    "  rwhois:\n"
    "    port: 4321\n"
    "    query: \"-status\"\n"
    "    expect: [\"ready\"]\n"
    "  quick:\n"
    "    timeout: 300ms\n";

// One /probe row: what stands on the loopback side, what is asked, what the answer and the log
// line must be.
struct ProbeCase {
  // The defaults describe a probe that succeeds over IPv4, so a row states only what differs. The
  // name becomes part of the test's name and must be unique, of letters, digits or underscores.
  const char* name;
  std::string query = "target=whois.test";  // after /probe?
  Loopback loopback{.server = "127.0.0.2"};
  std::vector<std::string> headers{};
  // 7 bytes are "alive" with its CR and LF.
  std::string body = probeBody(1, "", 7, 4, true);
  // The log line after "zentu-whois-exporter: module=whois target=whois.test: ".
  std::string log = "OK: whois replied 'alive'";
  std::string module = "whois";
  std::string target = "whois.test";
  // What the scripted server must have seen; kNone for rows in which no connection reaches it.
  Contact contact = Contact::kQuery;
  std::string queryBytes = kQueryBytes;
  // Checked only when lessThan is above 0, so a row with a lower bound must give an upper one too.
  double atLeast = 0;   // seconds the probe lasts at least, and less than
  double lessThan = 0;  // (none when 0)
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of ProbeCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// Reply sizes count the line end: "dead" with CR LF is 6 bytes, "%rwhois V-1.5 ready" with it 21.
// In SlowCutByModuleTimeout the scrape timeout leaves 10 - 0.5 = 9.5 s, so the module's 300 ms is
// the shorter and wins. The target of IdnName is split into two literals because the c of "cher"
// is a hex digit and would be read into the escape before it.
const ProbeCase kProbeCases[] = {
    {.name = "Alive"},
    {.name = "AliveOverIpv6",
     .query = "target=%5B::1%5D",
     .loopback = {.server = "::1"},
     .body = probeBody(1, "", 7, 6, true),
     .target = "[::1]"},
    // A name outside ASCII is looked up by its ASCII form, with no locale given.
    {.name = "IdnName",
     .query = "target=b%C3%BCcher.test",
     .loopback = {.dns = {.aaaa = {.name = "xn--bcher-kva.test"},
                          .a = {.addresses = {"127.0.0.2"}, .name = "xn--bcher-kva.test"}},
                  .server = "127.0.0.2"},
     .target = "b\xc3\xbc"
               "cher.test"},
    {.name = "Dead",
     .query = "target=127.0.0.3",
     .loopback = {},
     .body = probeBody(0, "connect", 0, 0, false),
     .log = "ERROR: could not connect to 127.0.0.3:43: Connection refused",
     .target = "127.0.0.3",
     .contact = Contact::kNone},
    {.name = "WrongReply",
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"dead\r\n"}}},
     .body = probeBody(0, "expect", 6, 4, true),
     .log = "ERROR: whois did not reply 'alive'"},
    {.name = "Unresolvable",
     .query = "target=missing.test",
     .loopback = {},
     .body = probeBody(0, "lookup", 0, 0, false),
     .log = "ERROR: could not connect to missing.test:43: lookup missing.test: Name or service "
            "not known",
     .target = "missing.test",
     .contact = Contact::kNone},
    // The scrape timeout less half a second bounds the probe: 0.5 s of the 10 s default. The log
    // names the limit exactly; the duration, which a loaded machine stretches, only has to show
    // that the probe did not take the module's 10 s.
    {.name = "SlowCutByScrapeTimeout",
     .query = "target=127.0.0.4",
     .loopback = {.dead = {"127.0.0.4"}},
     .headers = {"X-Prometheus-Scrape-Timeout-Seconds: 1"},
     .body = probeBody(0, "timeout", 0, 0, false),
     .log = "ERROR: could not connect to 127.0.0.4:43: no answer within the 500 ms limit",
     .target = "127.0.0.4",
     .contact = Contact::kNone,
     .atLeast = 0.5,
     .lessThan = 9.5},
    // The module's own timeout bounds it under a longer scrape timeout.
    {.name = "SlowCutByModuleTimeout",
     .query = "target=127.0.0.4&module=quick",
     .loopback = {.dead = {"127.0.0.4"}},
     .headers = {"X-Prometheus-Scrape-Timeout-Seconds: 10"},
     .body = probeBody(0, "timeout", 0, 0, false),
     .log = "ERROR: could not connect to 127.0.0.4:43: no answer within the 300 ms limit",
     .module = "quick",
     .target = "127.0.0.4",
     .contact = Contact::kNone,
     .atLeast = 0.3,
     .lessThan = 9.5},
    {.name = "ModuleOfTheFile",
     .query = "module=rwhois&target=whois.test",
     .loopback = {.server = "127.0.0.2",
                  .script = {.chunks = {"%rwhois V-1.5 ready\r\n"}},
                  .port = 4321},
     .body = probeBody(1, "", 21, 4, true),
     .log = "OK: whois replied 'ready'",
     .module = "rwhois",
     .queryBytes = "-status\r\n"},
};

// Adds nothing to the base; it gives TEST_P and the instantiation below a suite name bound to
// ProbeCase.
class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, AnswersTheSeriesOfOneProbe) {
  // When the sandbox is not ready the body ends here, before any process or server is started.
  if (!sandboxReady()) return;
  const ProbeCase& c = GetParam();
  Folder folder;
  writeFile(folder.path() + "/exporter.yml", kModules);
  // Declared before the exporter so that the whois side is there first; being destroyed in reverse
  // order, the exporter goes before the servers and the folder it uses.
  Stage stage(c.loopback);
  // Successful probes are logged only with --log.probes, and the check of the log line below needs
  // them too.
  Exporter exporter({"--config.file=" + folder.path() + "/exporter.yml", "--log.probes"});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  const Answer answer = ask(kBase + "/probe?" + c.query, {.headers = c.headers});
  // A probe that failed is still a 200: Prometheus reads the failure from probe_success, and
  // another status would count as a failed scrape.
  EXPECT_EQ(answer.status, 200) << answer.error;
  EXPECT_EQ(answer.contentType, kTextFormat);
  // Starts below any real duration, so a missing duration line cannot pass the lower bound.
  double duration = -1;
  EXPECT_EQ(shaped(answer.body, duration), c.body);
  EXPECT_EQ(promtoolSays(answer.body), "");
  if (c.lessThan > 0) {
    EXPECT_GE(duration, c.atLeast);
    EXPECT_LT(duration, c.lessThan);
  }
  const std::string line =
      "zentu-whois-exporter: module=" + c.module + " target=" + c.target + ": " + c.log + "\n";
  // The line ends in its line feed, so nothing may follow the expected message.
  EXPECT_TRUE(exporter.service().errHolds(line)) << exporter.service().err();
  // Shows that the module's query, not merely some connection, reached the server: the rwhois row
  // expects "-status" with CR LF.
  stage.expectContact(c.contact, c.queryBytes);
}

// The generator names each test after its row, so that a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Exporter, ProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request refused before any probe: its status and one-line reason, and no connection made.
struct RefusedCase {
  // status defaults to 400 and method to GET; the rows for an unknown path and for POST override
  // them.
  const char* name;
  std::string path;
  std::string method = "GET";
  std::vector<std::string> headers{};
  long status = 400;
  std::string body;
};

// Prints a failing row by its name, as for ProbeCase.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// UnknownModuleNotShown asks for a name with a line feed in it: the answer leaves the name out and
// stays one line, where "nope" is quoted back. TargetTooLong sends 256 bytes, one past the limit
// of 255. The repeated rows give the same value twice, so it is the repetition that is refused and
// not a conflict.
const RefusedCase kRefusedCases[] = {
    {.name = "NoTarget",
     .path = "/probe",
     .body = "no target: ask /probe?target=HOST&module=NAME\n"},
    {.name = "EmptyTarget",
     .path = "/probe?target=",
     .body = "no target: ask /probe?target=HOST&module=NAME\n"},
    {.name = "RepeatedTarget",
     .path = "/probe?target=whois.test&target=whois.test",
     .body = "target given more than once\n"},
    {.name = "RepeatedModule",
     .path = "/probe?module=whois&target=whois.test&module=whois",
     .body = "module given more than once\n"},
    {.name = "UnknownModule",
     .path = "/probe?target=whois.test&module=nope",
     .body = "unknown module 'nope'\n"},
    {.name = "UnknownModuleNotShown",
     .path = "/probe?target=whois.test&module=no%0Ape",
     .body = "unknown module\n"},
    {.name = "TargetNotUtf8",
     .path = "/probe?target=who%FFis.test",
     .body = "target: a target must be UTF-8 text\n"},
    {.name = "TargetWithControlCharacter",
     .path = "/probe?target=whois.test%0D%0Aevil",
     .body = "target: a target cannot contain control characters\n"},
    {.name = "TargetWithDirectionMark",
     .path = "/probe?target=who%E2%80%AEis.test",
     .body = "target: a target cannot contain bidirectional marks\n"},
    {.name = "TargetBareIpv6",
     .path = "/probe?target=::1",
     .body = "target: '::1' is an IPv6 address without square brackets, as in [::1]\n"},
    {.name = "TargetWithPort",
     .path = "/probe?target=whois.test:43",
     .body = "target: 'whois.test:43' carries a port; the module gives the port\n"},
    {.name = "TargetMisplacedBracket",
     .path = "/probe?target=%5Bwhois.test",
     .body = "target: '[whois.test': invalid address: misplaced square bracket\n"},
    {.name = "TargetTooLong",
     .path = "/probe?target=" + std::string(256, 'a'),
     .body = "target: longer than a host name can be (255 bytes)\n"},
    {.name = "ScrapeTimeoutNoNumber",
     .path = "/probe?target=whois.test",
     .headers = {"X-Prometheus-Scrape-Timeout-Seconds: soon"},
     .body = "X-Prometheus-Scrape-Timeout-Seconds: not a number of seconds\n"},
    {.name = "UnknownPath",
     .path = "/probes?target=whois.test",
     .status = 404,
     .body = "not found: the exporter answers /probe, /metrics and /\n"},
    {.name = "Post",
     .path = "/probe?target=whois.test",
     .method = "POST",
     .status = 405,
     .body = "method not allowed: GET only\n"},
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, SaysWhyAndProbesNothing) {
  if (!sandboxReady()) return;
  const RefusedCase& c = GetParam();
  // A working whois server stands by although no row should reach it: a probe made by mistake
  // would leave a contact for the last check to find.
  Stage stage({.server = "127.0.0.2"});
  // No modules file is given, so the exporter knows the built-in module alone and allows every
  // target.
  Exporter exporter({});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  const Answer answer = ask(kBase + c.path, {.method = c.method, .headers = c.headers});
  EXPECT_EQ(answer.status, c.status) << answer.error;
  // Refusals are plain text, unlike the series, so a scrape cannot take one for metrics.
  EXPECT_EQ(answer.contentType, kPlainText);
  EXPECT_EQ(answer.body, c.body);
  stage.expectContact(Contact::kNone);
}

INSTANTIATE_TEST_SUITE_P(Exporter, RefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request past the memory a connection has is refused by the HTTP library, before the handler.
TEST(ExporterBound, RefusesARequestTooLarge) {
  if (!sandboxReady()) return;
  Stage stage({.server = "127.0.0.2"});
  Exporter exporter({});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  // The padding of 20000 bytes alone is past the 16 * 1024 = 16384 that kRequestMemory gives a
  // connection.
  const Answer answer = ask(kBase + "/probe?target=whois.test&pad=" + std::string(20000, 'a'));
  EXPECT_EQ(answer.status, 414) << answer.error;
  // The counts read next are all 0, the refusals too: the library answered by itself, so the
  // handler never had the request to count.
  stage.expectContact(Contact::kNone);
  // The exporter goes on answering.
  EXPECT_EQ(ask(kBase + "/metrics").body, metricsBody({}));
}

// Asks /metrics until the answer's status is status (bounded); returns the last one.
long awaitStatus(long status) {
  // No answer has this status, so the loop asks at least once.
  long last = -1;
  // Up to 2000 tries with 10 ms between them are some 20 s of waiting, plus the time of the
  // requests.
  for (int tries = 0; tries < 2000 && last != status; ++tries) {
    last = ask(kBase + "/metrics").status;
    if (last != status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return last;
}

// A connection to the exporter that has asked for /metrics, kept open once the answer begins;
// or, when the answer did not come (the connection ended without one), an invalid one. Every
// wait is bounded.
Fd answeredConnection() {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9843);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9843\r\n\r\n";
  // A connect that succeeds proves little: the kernel completes it before the exporter has
  // accepted or closed the connection. Only the start of an answer shows that it was taken.
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
  // test program.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size()))
    return Fd();
  // Thirteen bytes are enough to tell a 200; the loop reads until it has as many and leaves the
  // rest of the answer unread.
  const std::string answer = "HTTP/1.1 200 ";
  std::string got;
  char buffer[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < answer.size() && std::chrono::steady_clock::now() < until) {
    // Waits in steps of 100 ms, so the deadline of 20 s is looked at even when nothing arrives.
    if (!readable(fd.get(), std::chrono::milliseconds(100))) continue;
    const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return Fd();  // closed (or reset) without an answer
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // Moving the descriptor out keeps the connection open for the caller; on the other path it is
  // closed as fd goes out of scope.
  return got.starts_with(answer) ? std::move(fd) : Fd();
}

// Connections are bounded too: the probes' own and 16 more, for /metrics and the refusals. Past
// them a connection is closed without an answer, and room comes back as they end. Answered
// connections are held open until one is refused: no more than the bound are answered at once,
// and at most one fewer, since the connection that found the exporter listening may still be
// counted until the library's next round of clean-up. A server without the bound answers them
// all.
TEST(ExporterBound, ClosesAConnectionPastTheLimit) {
  if (!sandboxReady()) return;
  Exporter exporter({"--probes.max-concurrent=1"});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  // The one probe allowed by the flag and the 16 of kSpareConnections.
  constexpr std::size_t kBound = 1 + 16;
  std::vector<Fd> held;
  bool refused = false;
  // Ends at 4 * 17 = 68 connections, so an exporter without a bound fails the test and does not
  // keep it running.
  while (!refused && held.size() < 4 * kBound) {
    Fd next = answeredConnection();
    refused = !next.valid();
    if (!refused) held.push_back(std::move(next));
  }
  EXPECT_TRUE(refused) << held.size() << " connections answered at once";
  EXPECT_LE(held.size(), kBound);
  EXPECT_GE(held.size(), kBound - 1);
  // Closes every held connection at once. The exporter notices this in its own time, which is why
  // the next line waits for a 200 and does not ask just once.
  held.clear();
  EXPECT_EQ(awaitStatus(200), 200);
}

// Under socket activation the exporter serves on the listener systemd passes, and does not bind
// the address of its flag (here one no interface of the sandbox has).
TEST(ExporterSocketActivation, ServesOnThePassedListener) {
  if (!sandboxReady()) return;
  const std::string activate = "/usr/bin/systemd-socket-activate";
  // The tool belongs to systemd and may be absent; the row is then reported as missing and
  // skipped, not failed.
  if (access(activate.c_str(), X_OK) != 0) {
    reportMissing("the socket activation row", activate + " is not installed");
    GTEST_SKIP() << "no systemd-socket-activate";
  }
  Stage stage({.server = "127.0.0.2"});
  // The tool holds the listener and runs the exporter when a first connection comes. The flag's
  // address would fail to bind, as the row "listen address of no interface" shows, so an exporter
  // that tried it would end and answer nothing.
  Service service(activate,
                  {"--listen=127.0.0.1:9843", kProgram, "--web.listen-address=192.0.2.1:9843"},
                  environment());
  ASSERT_TRUE(service.listening("127.0.0.1", 9843)) << service.err();
  const Answer answer = ask(kBase + "/probe?target=whois.test");
  EXPECT_EQ(answer.status, 200) << answer.error << service.err();
  double duration = -1;
  EXPECT_EQ(shaped(answer.body, duration), probeBody(1, "", 7, 4, true));
  stage.expectContact(Contact::kQuery);
  // The message differs from the usual "listening on HOST:PORT", so it tells which of the two
  // listeners is in use.
  EXPECT_TRUE(service.errHolds("zentu-whois-exporter: listening on the socket systemd passed\n"))
      << service.err();
}

// A standard error that takes no more lines holds up no request: 200 logged probes against a
// pipe of one page that nobody reads are each answered.
TEST(ExporterLog, AFullStandardErrorHoldsUpNoRequest) {
  if (!sandboxReady()) return;
  Stage stage({});
  // Starts a Service directly, as Exporter has no way to choose where standard error goes.
  Service service(kProgram, {"--web.listen-address=127.0.0.1:9843", "--log.probes"}, environment(),
                  ErrTo::kUnreadPipe);
  ASSERT_TRUE(service.listening("127.0.0.1", 9843));
  // A line for this failure has 114 bytes, so 200 of them are 22800, far past a page of 4096. A
  // logger that waited for the pipe would stop answering after some 35 probes.
  for (int i = 0; i < 200; ++i) {
    const Answer answer = ask(kBase + "/probe?target=127.0.0.3");
    ASSERT_EQ(answer.status, 200) << "probe " << i << ": " << answer.error;
  }
  // The probes were run and counted although most of their lines found no room.
  EXPECT_EQ(ask(kBase + "/metrics").body, metricsBody({.failures = 200}));
}

// The allow-list: a target by name (without regard to case or a final dot) or in a range.
struct AllowCase {
  // name labels the row in a failure's trace; target goes into the URL as it stands.
  const char* name;
  std::string target;
  bool allowed;
};

TEST(ExporterAllowList, ProbesOnlyTheTargetsItNames) {
  if (!sandboxReady()) return;
  Folder folder;
  writeFile(folder.path() + "/exporter.yml",
            "allow:\n  - whois.test\n  - 127.0.0.8/30\n  - \"::1/128\"\n");
  Exporter exporter({"--config.file=" + folder.path() + "/exporter.yml"});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  const AllowCase cases[] = {
      {.name = "name", .target = "whois.test", .allowed = true},
      {.name = "name in capitals with a final dot", .target = "WHOIS.Test.", .allowed = true},
      {.name = "another name", .target = "other.test", .allowed = false},
      {.name = "first of the range", .target = "127.0.0.8", .allowed = true},
      {.name = "last of the range", .target = "127.0.0.11", .allowed = true},
      {.name = "past the range", .target = "127.0.0.12", .allowed = false},
      {.name = "before the range", .target = "127.0.0.7", .allowed = false},
      {.name = "IPv6 address", .target = "[::1]", .allowed = true},
      {.name = "another IPv6 address", .target = "[::2]", .allowed = false},
  };
  for (const AllowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = ask(kBase + "/probe?target=" + c.target);
    // No whois server runs here, so an allowed target's probe may fail: the 200 says only that a
    // probe was made. A refused target gets 400 before any lookup.
    EXPECT_EQ(answer.status, c.allowed ? 200 : 400);
    if (!c.allowed) {
      EXPECT_EQ(answer.body, "target '" + c.target + "' is not in the allow-list\n");
    }
  }
}

// Reads /metrics until its in-flight gauge shows count (bounded), returning the last body.
std::string awaitInFlight(int count) {
  // The line feed belongs to the text searched for: without it a count of 2 would also match 20.
  // The HELP and TYPE lines cannot match, as a word and not a number follows the name there.
  const std::string wanted =
      "zentu_whois_exporter_probes_in_flight " + std::to_string(count) + "\n";
  std::string body;
  // Gives up after 2000 tries and returns the last body all the same, so the caller's comparison
  // shows what the gauge said.
  for (int tries = 0; tries < 2000; ++tries) {
    body = ask(kBase + "/metrics").body;
    if (body.find(wanted) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return body;
}

// Fills the bound with two probes that cannot finish, has a third refused, then ends the exporter
// while the two still wait.
TEST(ExporterBound, RefusesTheProbePastTheBoundAndEndsHeldProbesOnSigterm) {
  if (!sandboxReady()) return;
  // A dead address neither answers nor refuses, which keeps a probe in flight until its timeout.
  Stage stage({.dead = {"127.0.0.3"}});
  Exporter exporter({"--probes.max-concurrent=2"});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  // Sized before the threads start and never resized, since each thread writes through a reference
  // to its element.
  std::vector<Answer> held(2);
  std::vector<std::thread> holders;
  for (Answer& answer : held)
    holders.emplace_back([&answer] { answer = ask(kBase + "/probe?target=127.0.0.3"); });
  // The third request must not be sent before both probes hold their places, or it could take one
  // of them. That /metrics answers meanwhile also shows the spare connections at work.
  EXPECT_EQ(awaitInFlight(2), metricsBody({.inFlight = 2}));
  const Answer refused = ask(kBase + "/probe?target=whois.test");
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.body, "busy: 2 probes in flight already\n");
  // The probes held have 10 s each; SIGTERM ends them within its 2 s bound.
  const auto signalled = std::chrono::steady_clock::now();
  exporter.service().signal(SIGTERM);
  EXPECT_EQ(exporter.service().exitStatus(), 0) << exporter.service().err();
  // Nine seconds leave room for a loaded machine and are still less than the probes' own 10 s, so
  // passing shows that the signal ended them and not their timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(9));
  // The exporter has exited by now, so its connections are closed and the threads' requests
  // return.
  for (std::thread& holder : holders) holder.join();
  // Status 0 means that the connection ended without an answer: a probe cut short is not reported
  // as a failed one.
  for (const Answer& answer : held) EXPECT_EQ(answer.status, 0) << answer.body;
}

TEST(ExporterMetrics, CountsProbesAndRefusals) {
  if (!sandboxReady()) return;
  Stage stage({.server = "127.0.0.2"});
  Exporter exporter({});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  const Answer fresh = ask(kBase + "/metrics");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.contentType, kTextFormat);
  // The refusal reasons and both outcomes are there at 0 before anything has happened.
  EXPECT_EQ(fresh.body, metricsBody({}));
  EXPECT_EQ(promtoolSays(fresh.body), "");
  EXPECT_EQ(ask(kBase + "/probe?target=whois.test").status, 200);
  EXPECT_EQ(ask(kBase + "/probe?target=127.0.0.3").status, 200);
  EXPECT_EQ(ask(kBase + "/probe?target=127.0.0.3").status, 200);
  // No target counts as bad_request, while the unknown module on the next line has a reason of its
  // own.
  EXPECT_EQ(ask(kBase + "/probe").status, 400);
  EXPECT_EQ(ask(kBase + "/probe?target=whois.test&module=x").status, 400);
  // The earlier reads of /metrics are in none of these counts, which hold probes and refusals
  // only.
  const Answer counted = ask(kBase + "/metrics");
  EXPECT_EQ(counted.body,
            metricsBody({.successes = 1, .failures = 2, .badRequest = 1, .unknownModule = 1}));
  EXPECT_EQ(promtoolSays(counted.body), "");
  // Without --log.probes only the failed probes are logged.
  exporter.service().signal(SIGTERM);
  // Waits for the exit, so the standard error compared below is complete.
  EXPECT_EQ(exporter.service().exitStatus(), 0);
  const std::string failed =
      "zentu-whois-exporter: module=whois target=127.0.0.3: ERROR: could not connect to "
      "127.0.0.3:43: Connection refused\n";
  // The whole output is compared, which shows that neither the successful probe nor the two
  // refused requests left a line.
  EXPECT_EQ(exporter.service().err(),
            "zentu-whois-exporter: listening on 127.0.0.1:9843\n" + failed + failed);
}

TEST(ExporterIndex, LinksTheEndpointsAndListsTheModules) {
  if (!sandboxReady()) return;
  Folder folder;
  // The name needs escaping in HTML, so the page must show it as a&lt;b. It comes before whois in
  // the expected list, the order of the map that holds the modules.
  writeFile(folder.path() + "/exporter.yml", "modules:\n  \"a<b\":\n    port: 44\n");
  // Gives the flag and its value as two arguments, where the other tests join them with "=".
  Exporter exporter({"--config.file", folder.path() + "/exporter.yml"});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  const Answer page = ask(kBase + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(page.body,
            "<html><head><title>zentu-whois-exporter</title></head><body>\n"
            "<h1>zentu-whois-exporter</h1>\n"
            "<p><a href=\"/metrics\">Metrics</a></p>\n"
            "<p><a href=\"/probe?target=whois.example.net&amp;module=whois\">Probe "
            "whois.example.net</a></p>\n<p>Modules:</p>\n<ul>\n"
            "<li>a&lt;b</li>\n<li>whois</li>\n</ul>\n</body></html>\n");
}

TEST(ExporterReload, TakesAGoodFileAndKeepsTheOldOneForABadOne) {
  if (!sandboxReady()) return;
  Folder folder;
  const std::string file = folder.path() + "/exporter.yml";
  writeFile(file, "modules:\n  first:\n    port: 44\n");
  Exporter exporter({"--config.file=" + file});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  EXPECT_EQ(ask(kBase + "/probe?target=127.0.0.3&module=first").status, 200);

  writeFile(file, "modules:\n  second:\n    port: 45\n");
  exporter.service().signal(SIGHUP);
  // The reload happens some time after the signal, so the test waits for its log line; asking at
  // once could still meet the old modules.
  ASSERT_TRUE(exporter.service().errHolds("zentu-whois-exporter: configuration reloaded\n"));
  EXPECT_EQ(ask(kBase + "/probe?target=127.0.0.3&module=second").status, 200);
  // A reload replaces the modules and does not add to them: first is gone since the new file does
  // not name it.
  EXPECT_EQ(ask(kBase + "/probe?target=127.0.0.3&module=first").body, "unknown module 'first'\n");

  // 65536 is one past the highest port, in a file that is otherwise well formed. The reason
  // carries "--port" because the value goes through the rules of that option.
  writeFile(file, "modules:\n  third:\n    port: 65536\n");
  exporter.service().signal(SIGHUP);
  ASSERT_TRUE(exporter.service().errHolds(
      "zentu-whois-exporter: reload failed, the configuration in use stays: " + file +
      ": module third: --port: '65536' is not a port number, 1 to 65535\n"))
      << exporter.service().err();
  EXPECT_EQ(ask(kBase + "/probe?target=127.0.0.3&module=second").status, 200);
  // Nothing of the bad file is taken, not even the name of its module.
  EXPECT_EQ(ask(kBase + "/probe?target=127.0.0.3&module=third").body, "unknown module 'third'\n");
}

// SIGHUP reads the web file again: its users from then on, the old ones kept for a bad file.
TEST(ExporterReload, SwapsTheBasicAuthUsers) {
  if (!sandboxReady()) return;
  Folder folder;
  const std::string web = folder.path() + "/web.yml";
  writeFile(web, "basic_auth_users:\n  alice: " + bcrypt("one") + "\n");
  Exporter exporter({"--web.config.file=" + web});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  const std::string url = kBase + "/metrics";
  // Also makes the exporter check this pair once before the reload, which the last question about
  // alice relies on.
  EXPECT_EQ(ask(url, {.user = "alice", .password = "one"}).status, 200);
  EXPECT_EQ(ask(url, {.user = "bob", .password = "two"}).status, 401);

  // bob takes the place of alice, so the new file both adds a user and removes one.
  writeFile(web, "basic_auth_users:\n  bob: " + bcrypt("two") + "\n");
  exporter.service().signal(SIGHUP);
  ASSERT_TRUE(exporter.service().errHolds("zentu-whois-exporter: configuration reloaded\n"));
  EXPECT_EQ(ask(url, {.user = "bob", .password = "two"}).status, 200);
  // A pair remembered as right is not right once its user is gone.
  EXPECT_EQ(ask(url, {.user = "alice", .password = "one"}).status, 401);

  // The password is no bcrypt hash, so the file is refused as a whole and bob stays.
  writeFile(web, "basic_auth_users:\n  carol: plain\n");
  exporter.service().signal(SIGHUP);
  ASSERT_TRUE(exporter.service().errHolds(
      "zentu-whois-exporter: reload failed, the configuration in use stays: " + web +
      ": basic_auth_users: the password of carol is not a bcrypt hash\n"));
  // The user of the last good file still gets in after the failed reload.
  EXPECT_EQ(ask(url, {.user = "bob", .password = "two"}).status, 200);
}

// The command lines that end the exporter before it serves: what it prints and its status.
TEST(ExporterFlags, EndsTheRunOnHelpVersionAndRefusals) {
  if (!sandboxReady()) return;
  // err is compared whole and outStart as a prefix, so the help row need not repeat the full help
  // text.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string outStart{};  // the start of standard output
    std::string err{};
    int status = 1;
  };
  // The rows for --probes.max-concurrent stand just outside its range of 1 to 4096, at 0 and 4097,
  // one with the value joined by "=" and one with it apart. The last row gets past the parsing of
  // the flags and fails at the bind.
  const Case cases[] = {
      {.name = "help",
       .arguments = {"--help"},
       .outStart = "zentu-whois-exporter " ZENTU_VERSION
                   "\nServes whois probes to Prometheus: GET /probe?target=HOST&module=NAME",
       .status = 0},
      {.name = "short help", .arguments = {"-h"}, .outStart = "zentu-whois-exporter ", .status = 0},
      {.name = "version",
       .arguments = {"--version"},
       .outStart = "zentu-whois-exporter " ZENTU_VERSION "\n",
       .status = 0},
      {.name = "unknown flag",
       .arguments = {"--web.listen=:1"},
       .err = "zentu-whois-exporter: unknown flag '--web.listen'\n"},
      {.name = "missing value",
       .arguments = {"--config.file"},
       .err = "zentu-whois-exporter: flag --config.file needs a value\n"},
      {.name = "value for a switch",
       .arguments = {"--log.probes=yes"},
       .err = "zentu-whois-exporter: flag --log.probes takes no value\n"},
      {.name = "no probes at all",
       .arguments = {"--probes.max-concurrent=0"},
       .err =
           "zentu-whois-exporter: --probes.max-concurrent: '0' is not a number from 1 to 4096\n"},
      {.name = "too many probes",
       .arguments = {"--probes.max-concurrent", "4097"},
       .err = "zentu-whois-exporter: --probes.max-concurrent: '4097' is not a number from 1 to "
              "4096\n"},
      {.name = "listen address without a port",
       .arguments = {"--web.listen-address=127.0.0.1"},
       .err = "zentu-whois-exporter: --web.listen-address: '127.0.0.1' is not HOST:PORT or "
              "[IPV6]:PORT\n"},
      {.name = "listen address of no interface",
       .arguments = {"--web.listen-address=192.0.2.1:9843"},
       .err = "zentu-whois-exporter: cannot listen on 192.0.2.1:9843: Cannot assign requested "
              "address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // runProgram returns the status of a finished run, so a row must be a command line that ends
    // the exporter by itself.
    const Captured run = runProgram(kProgram, c.arguments, environment());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
    // A prefix of length 0 matches any output, so rows that expect none need this second
    // comparison.
    if (c.outStart.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
}

// The modules files the exporter refuses to start with, each with its one line.
TEST(ExporterConfig, RefusesABadFileAtStart) {
  if (!sandboxReady()) return;
  struct Case {
    const char* name;
    std::string text;
    std::string why;  // after "FILE: "
  };
  // Reasons from an option's rules carry its name, such as "--query", after the module; those of
  // the file's own fields do not. The query's "\\t" reaches the file as \t, which a double-quoted
  // YAML text turns into a tab. The 33 in the range is one more than the 32 bits of an IPv4
  // address.
  const Case cases[] = {
      {.name = "unknown field", .text = "module: {}\n", .why = "unknown field 'module'"},
      {.name = "unknown module field",
       .text = "modules:\n  a:\n    prot: 43\n",
       .why = "module a: unknown field 'prot'"},
      {.name = "query with a control character",
       .text = "modules:\n  a:\n    query: \"x\\ty\"\n",
       .why = "module a: --query: a query cannot contain control characters; its line end is "
              "added"},
      {.name = "empty expected text",
       .text = "modules:\n  a:\n    expect: [\"\"]\n",
       .why = "module a: --expect: an empty text would be found in every reply"},
      {.name = "timeout without a unit",
       .text = "modules:\n  a:\n    timeout: 10\n",
       .why = "module a: timeout: '10' is no duration such as 10s or 500ms"},
      {.name = "range past its family",
       .text = "allow: [\"127.0.0.0/33\"]\n",
       .why = "allow: '127.0.0.0/33' is no address range (ADDRESS/BITS)"},
  };
  Folder folder;
  const std::string file = folder.path() + "/exporter.yml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.text);
    // Never asked for up: this exporter is expected to end, so the test waits for its exit status,
    // after which its standard error is complete.
    Exporter exporter({"--config.file=" + file});
    EXPECT_EQ(exporter.service().exitStatus(), 1);
    EXPECT_EQ(exporter.service().err(), "zentu-whois-exporter: " + file + ": " + c.why + "\n");
  }
  // A file named on the command line must be there; only the default one may be missing.
  Exporter missing({"--config.file=" + folder.path() + "/none.yml"});
  EXPECT_EQ(missing.service().exitStatus(), 1);
  EXPECT_EQ(missing.service().err(), "zentu-whois-exporter: " + folder.path() +
                                         "/none.yml: cannot read it: No such file or directory\n");
}

// The throwaway certificates of the TLS rows: a CA, the server's and a client's certificate it
// signed, and a client certificate of no CA the exporter knows.
struct Certificates {
  // Owns the files: they last as long as the object, so a test keeps it until its exporter and
  // clients are done with them.
  Folder folder;
  std::string path(const char* name) const { return folder.path() + "/" + name; }
  std::string made;  // openssl's words when it failed
  Certificates() {
    const std::string d = folder.path();
    const std::string script =
        "set -e; cd " + d +
        "; k() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1 "
        "2>/dev/null; }\n"
        "k ca.key; openssl req -x509 -new -key ca.key -subj /CN=test-ca -days 2 -out ca.pem\n"
        "k other.key; openssl req -x509 -new -key other.key -subj /CN=other -days 2 -out "
        "other.pem\n"
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext\n"
        "for who in server client; do k $who.key; openssl req -new -key $who.key -subj /CN=$who "
        "-out $who.csr; openssl x509 -req -in $who.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-days 2 -extfile san.ext -out $who.pem 2>/dev/null; done\n";
    const Captured run = runProgram("/bin/sh", {"-c", script}, environment());
    // Some of the openssl calls have their messages sent to /dev/null, so a failure may come with
    // no words; the status then stands in, and made is never empty after a failure.
    if (run.status != 0) made = run.err.empty() ? "status " + std::to_string(run.status) : run.err;
  }
};

TEST(ExporterWebConfig, TlsWithClientCertificatesAndBasicAuth) {
  if (!sandboxReady()) return;
  if (access("/usr/bin/openssl", X_OK) != 0) {
    reportMissing("the TLS rows", "/usr/bin/openssl is not installed");
    GTEST_SKIP() << "no openssl";
  }
  const Certificates certs;
  ASSERT_EQ(certs.made, "");
  const std::string web = certs.path("web.yml");
  // The same file sets both TLS and basic auth, so a request must pass the certificate check and
  // then the password check.
  writeFile(web, "tls_server_config:\n  cert_file: " + certs.path("server.pem") +
                     "\n  key_file: " + certs.path("server.key") +
                     "\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
                     certs.path("ca.pem") + "\nbasic_auth_users:\n  alice: " + bcrypt("s3cret") +
                     "\n");
  Exporter exporter({"--web.config.file=" + web});
  ASSERT_TRUE(exporter.up()) << exporter.service().err();
  const std::string url = "https://127.0.0.1:9843/metrics";
  // The one client that meets every demand. The cases below are copies with one thing changed, so
  // each failure has a single cause.
  const Ask client{.user = "alice",
                   .password = "s3cret",
                   .caFile = certs.path("ca.pem"),
                   .certFile = certs.path("client.pem"),
                   .keyFile = certs.path("client.key")};
  struct Case {
    const char* name;
    Ask how;
    long status;  // 0: the connection ends without an answer
  };
  Ask wrongPassword = client, noCredentials = client, unknownUser = client, noCert = client,
      otherCert = client;
  // Differs from the right password in the case of its last letter only.
  wrongPassword.password = "s3creT";
  noCredentials.user = "";
  unknownUser.user = "bob";
  noCert.certFile = noCert.keyFile = "";
  otherCert.certFile = certs.path("other.pem");
  otherCert.keyFile = certs.path("other.key");
  // The second row repeats the first because a pair found right may be remembered, and the wrong
  // ones after it must be refused all the same. Certificate failures expect status 0, for
  // Server::answer then closes the connection and sends no 401.
  const Case cases[] = {
      {.name = "right password", .how = client, .status = 200},
      {.name = "right password again, remembered", .how = client, .status = 200},
      {.name = "wrong password", .how = wrongPassword, .status = 401},
      {.name = "no credentials", .how = noCredentials, .status = 401},
      {.name = "unknown user", .how = unknownUser, .status = 401},
      {.name = "no client certificate", .how = noCert, .status = 0},
      {.name = "client certificate of another CA", .how = otherCert, .status = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = ask(url, c.how);
    EXPECT_EQ(answer.status, c.status) << answer.error;
    if (c.status == 401) {
      // The realm has to match the one Server::answer gives the library.
      EXPECT_EQ(answer.authenticate, "Basic realm=\"zentu-whois-exporter\"");
      EXPECT_EQ(answer.body, "Unauthorized\n");
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.body.substr(0, 46), "# HELP zentu_whois_exporter_probes_total Probe");
    }
  }
  // Plain HTTP gets no answer from a TLS port.
  EXPECT_EQ(ask("http://127.0.0.1:9843/metrics").status, 0);
  // Five refusals are the three 401 answers and the two connections ended over their certificate.
  // The plain HTTP request adds none, since it never became a request on the TLS port.
  EXPECT_NE(ask(url, client).body.find("{reason=\"unauthorized\"} 5\n"), std::string::npos);
  // No password shows in the log.
  EXPECT_EQ(exporter.service().err(), "zentu-whois-exporter: listening on 127.0.0.1:9843\n");
}

}  // namespace
}  // namespace zentu::testing
