// zentu-whois-graphite end to end: what Carbon receives, the log record and the complaints on
// standard error, the exit status, for each row's whois server, Carbon and command line.
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include "carbon_receiver.h"
#include "help_text.h"
#include "manpage.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = PROGRAM_PATH;

const std::string kOk = "OK: whois replied 'alive'\n\n";
const std::string kSendFailure = "zentu-whois-graphite: could not send the metrics to Carbon at ";
const std::string kAliveLines =
    "zentu.whois.whois_test.available 1 {T}\nzentu.whois.whois_test.duration {P} {T}\n";

// A Carbon receiver of the row: where it listens, what it does, the lines it must have received.
struct Carbon {
  std::string address = "127.0.0.1";
  int port = 2003;
  Receive how = Receive::kUntilEnd;
  std::string received = kAliveLines;
};

struct GraphiteCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> environment{};  // besides PATH and TZ
  Loopback loopback{.server = "127.0.0.2"};
  std::vector<Carbon> carbons{Carbon{}};
  std::vector<std::string> deadCarbons{};  // listeners on port 2003 that never accept
  std::string record = kOk;                // the record after its header, "" for none
  std::string complaint{};                 // what the program says after the record
  int status = 0;
  Contact contact = Contact::kQuery;
  std::string query = kQueryBytes;
};

void PrintTo(const GraphiteCase& c, std::ostream* os) { *os << c.name; }

// A refused command line: the complaint alone, nothing probed, nothing sent.
GraphiteCase refused(const char* name, std::vector<std::string> arguments, const std::string& why) {
  return {.name = name,
          .arguments = std::move(arguments),
          .carbons = {},
          .record = "",
          .complaint = "zentu-whois-graphite: " + why + "\n",
          .status = 1,
          .contact = Contact::kNone};
}

const std::string kUsage =
    "usage: zentu-whois-graphite [-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] [-n NAME] "
    "[--prefix=PREFIX] HOST [CARBON]";
const std::string kNameRule = "--name: NAME must be 1 to 200 ASCII letters, digits, '-' and '_'";
const std::string kPrefixRule =
    "--prefix: PREFIX must be levels of ASCII letters, digits, '-' and '_', joined by '.'";
const std::string kCarbonForms = "CARBON must be NAME, NAME:PORT, [IPV6] or [IPV6]:PORT, not '";
// A name of 201 bytes: its node is cut to 136 characters, '-' and the name's SHA-256.
const std::string kLongName(201, 'a');
const std::string kCutNode =
    std::string(136, 'a') + "-a92efd82109373e58f9a2056dee01e807e216ce6075f7051207c0a9f7d666e50";

const GraphiteCase kGraphiteCases[] = {
    {.name = "Alive", .arguments = {"whois.test"}},
    {.name = "Dead",
     .arguments = {"127.0.0.3"},
     .loopback = {},
     .carbons = {{.received = "zentu.whois.127_0_0_3.available 0 {T}\n"
                              "zentu.whois.127_0_0_3.stage.connect 1 {T}\n"}},
     .record = "ERROR: could not connect to 127.0.0.3:43: Connection refused\n\n",
     .status = 2,
     .contact = Contact::kNone},
    {.name = "LongNameIsCut",
     .arguments = {kLongName},
     .loopback = {},
     .carbons = {{.received = "zentu.whois." + kCutNode + ".available 0 {T}\nzentu.whois." +
                              kCutNode + ".stage.lookup 1 {T}\n"}},
     .record = "ERROR: could not connect to " + kLongName + ":43: lookup " + kLongName +
               ": Name or service not known\n\n",
     .status = 2,
     .contact = Contact::kNone},
    {.name = "CarbonFromTheEnvironment",
     .arguments = {"whois.test"},
     .environment = {"ZENTU_WHOIS_CARBON=[::1]:2004"},
     .carbons = {{.address = "::1", .port = 2004}}},
    {.name = "ExplicitCarbonBeatsTheEnvironment",
     .arguments = {"whois.test", "127.0.0.1:2003"},
     .environment = {"ZENTU_WHOIS_CARBON=127.0.0.1:2099"}},
    {.name = "EmptyCarbonIsNoneGiven",
     .arguments = {"whois.test", ""},
     .environment = {"ZENTU_WHOIS_CARBON=127.0.0.1:2005"},
     .carbons = {{.port = 2005}}},
    // An empty variable is none given too, as a unit passes it: the local Carbon.
    {.name = "EmptyCarbonVariableIsNoneGiven",
     .arguments = {"whois.test"},
     .environment = {"ZENTU_WHOIS_CARBON="}},
    {.name = "EmptyCarbonOperandAndVariable",
     .arguments = {"--", "whois.test", ""},
     .environment = {"ZENTU_WHOIS_CARBON="}},
    {.name = "DeadIpv6LiveIpv4Carbon",
     .arguments = {"whois.test", "dead-first.test"},
     .deadCarbons = {"::1"}},
    {.name = "CarbonResetAfterAccept",
     .arguments = {"whois.test"},
     .carbons = {{.how = Receive::kResetAtAccept, .received = ""}},
     .complaint = kSendFailure + "127.0.0.1:2003: Connection reset by peer\n",
     .status = 1},
    {.name = "CarbonResetAfterTheLines",
     .arguments = {"whois.test"},
     .carbons = {{.how = Receive::kUntilEndThenReset}},
     .complaint = kSendFailure + "127.0.0.1:2003: Connection reset by peer\n",
     .status = 1},
    {.name = "CarbonRefused",
     .arguments = {"whois.test"},
     .carbons = {},
     .complaint = kSendFailure + "127.0.0.1:2003: Connection refused\n",
     .status = 1},
    {.name = "Phases",
     .arguments = {"-X", "whois.test"},
     .carbons = {{.received = kAliveLines + "zentu.whois.whois_test.time_resolve {P} {T}\n"
                                            "zentu.whois.whois_test.time_connect {P} {T}\n"
                                            "zentu.whois.whois_test.time_firstbyte {P} {T}\n"
                                            "zentu.whois.whois_test.time_transfer {P} {T}\n"}}},
    {.name = "PhasesOfAFailedProbe",
     .arguments = {"--extended-perfdata", "127.0.0.3"},
     .loopback = {},
     .carbons = {{.received = "zentu.whois.127_0_0_3.available 0 {T}\n"
                              "zentu.whois.127_0_0_3.stage.connect 1 {T}\n"}},
     .record = "ERROR: could not connect to 127.0.0.3:43: Connection refused\n\n",
     .status = 2,
     .contact = Contact::kNone},
    // Options after HOST are taken too.
    {.name = "PortQueryExpect",
     .arguments = {"whois.test", "-p", "4321", "--query", "help", "-e", "ready", "-e", "gone"},
     .loopback = {.server = "127.0.0.2",
                  .script = {.chunks = {"%rwhois V-1.5 ready\r\n"}},
                  .port = 4321},
     .carbons = {{.received = "zentu.whois.whois_test__4321.available 1 {T}\n"
                              "zentu.whois.whois_test__4321.duration {P} {T}\n"}},
     .record = "OK: whois replied 'ready'\n\n",
     .query = "help\r\n"},
    {.name = "NameIsTheNode",
     .arguments = {"-p", "4321", "--name=primary-1_a", "whois.test"},
     .loopback = {.server = "127.0.0.2", .port = 4321},
     .carbons = {{.received = "zentu.whois.primary-1_a.available 1 {T}\n"
                              "zentu.whois.primary-1_a.duration {P} {T}\n"}}},
    {.name = "Prefix",
     .arguments = {"--prefix=dc-1.probes_a", "-n", "w", "-X", "whois.test"},
     .carbons = {{.received = "dc-1.probes_a.zentu.whois.w.available 1 {T}\n"
                              "dc-1.probes_a.zentu.whois.w.duration {P} {T}\n"
                              "dc-1.probes_a.zentu.whois.w.time_resolve {P} {T}\n"
                              "dc-1.probes_a.zentu.whois.w.time_connect {P} {T}\n"
                              "dc-1.probes_a.zentu.whois.w.time_firstbyte {P} {T}\n"
                              "dc-1.probes_a.zentu.whois.w.time_transfer {P} {T}\n"}}},
    {.name = "EmptyPrefixIsNone", .arguments = {"--prefix=", "whois.test"}},
    {.name = "AllExpectedMissingOne",
     .arguments = {"-A", "-e", "ready", "-e", "gone", "whois.test"},
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"ready\r\n"}}},
     .carbons = {{.received = "zentu.whois.whois_test.available 0 {T}\n"
                              "zentu.whois.whois_test.duration {P} {T}\n"
                              "zentu.whois.whois_test.stage.expect 1 {T}\n"}},
     .record = "ERROR: no 'gone' in the reply (7 bytes)\n\n",
     .status = 2},
    refused("HostNotUtf8", {"who\xffis"},
            "HOST must be UTF-8 text: it is the value of the server label"),
    refused("HostPastU10FFFF", {"\xf4\x90\x80\x80"},
            "HOST must be UTF-8 text: it is the value of the server label"),
    refused("HostWithControlCharacter", {"who\tis"}, "HOST must not contain control characters"),
    refused("HostWithC1Control", {"whois\xc2\x85.example"},
            "HOST must not contain control characters"),
    refused("HostWithDirectionMark", {"who\xe2\x80\xaeis"},
            "HOST must not contain bidirectional marks"),
    refused("HostWithSlash", {"whois/test"},
            "HOST must not contain '/', which no host name or address has (a systemd instance "
            "name is made with systemd-escape)"),
    refused("EmptyHost", {""}, "HOST must not be empty"),
    refused("CarbonWithoutBrackets", {"whois.test", "::1"}, kCarbonForms + "::1'"),
    refused("CarbonPort", {"whois.test", "carbon:0"}, "CARBON's port must be 1 to 65535, not 0"),
    refused("BadPort", {"-p", "0", "whois.test"}, "--port: '0' is not a port number, 1 to 65535"),
    refused("QueryWithControlCharacter", {"-q", "a\rb", "whois.test"},
            "--query: a query cannot contain control characters; its line end is added"),
    refused("EmptyExpected", {"-e", "", "whois.test"},
            "--expect: an empty text would be found in every reply"),
    refused("UnknownOption", {"-t", "3", "whois.test"}, "unknown option -t"),
    refused("MissingValue", {"whois.test", "--port"}, "option --port needs a value"),
    refused("NoHost", {}, kUsage),
    refused("ThreeArguments", {"whois.test", "127.0.0.1", "x"}, kUsage),
    refused("NameWithDot", {"-n", "a.b", "whois.test"}, kNameRule),
    refused("EmptyName", {"--name=", "whois.test"}, kNameRule),
    refused("NameOf201", {"-n", std::string(201, 'n'), "whois.test"}, kNameRule),
    refused("PrefixWithEmptyLevel", {"--prefix=a..b", "whois.test"}, kPrefixRule),
    refused("PrefixWithSpace", {"--prefix", "a b", "whois.test"}, kPrefixRule),
    refused("PrefixEndingInDot", {"--prefix=a.", "whois.test"}, kPrefixRule),
    refused("NoShortPrefix", {"-P", "a", "whois.test"}, "unknown option -P"),
    refused("NoWithdraw", {"--withdraw", "whois.test"}, "unknown option --withdraw"),
};

// Runs the row against its whois server and Carbon receivers, and checks what the program wrote
// and what they received; returns the run, whose status the caller checks.
Captured deliver(const GraphiteCase& row) {
  Stage stage(row.loopback);
  std::vector<std::unique_ptr<FullListener>> dead;
  for (const std::string& address : row.deadCarbons)
    dead.push_back(std::make_unique<FullListener>(address, 2003));
  std::vector<std::unique_ptr<CarbonReceiver>> carbons;
  for (const Carbon& carbon : row.carbons)
    carbons.push_back(std::make_unique<CarbonReceiver>(carbon.address, carbon.port, carbon.how));
  std::vector<std::string> env = environment();
  env.insert(env.end(), row.environment.begin(), row.environment.end());

  Captured run = runProgram(kProgram, row.arguments, env);
  EXPECT_EQ(run.out, "");
  if (row.record.empty()) {
    EXPECT_EQ(run.err, row.complaint);
  } else {
    expectRecord(run, row.record + row.complaint);
  }
  for (std::size_t i = 0; i < carbons.size(); ++i)
    expectShaped(carbons[i]->received(), row.carbons[i].received, run);
  stage.expectContact(row.contact, row.query);
  return run;
}

class Graphite : public ::testing::TestWithParam<GraphiteCase> {};

TEST_P(Graphite, DeliversTheVerdict) {
  if (!sandboxReady()) GTEST_SKIP();
  EXPECT_EQ(deliver(GetParam()).status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Delivery, Graphite, ::testing::ValuesIn(kGraphiteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines are stamped with the second the probe started, not the one it ended in. The server
// answers 1.5 s after it accepted the connection, so the probe ends in a later second than the
// accept, and the accept comes after the probe's start: the stamp is at most the accept's
// second, however slowly the machine runs.
TEST(Graphite, StampedWithTheProbesStart) {
  if (!sandboxReady()) GTEST_SKIP();
  Stage stage({.server = "127.0.0.2", .script = {.chunks = {"alive\r\n"}, .delay = 1500ms}});
  CarbonReceiver carbon("127.0.0.1", 2003, Receive::kUntilEnd);
  const Captured run = runProgram(kProgram, {"whois.test"}, environment());
  expectRecord(run, kOk);
  EXPECT_EQ(run.status, 0);
  const std::string received = carbon.received();
  expectShaped(received, kAliveLines, run);
  const std::string stamp = received.substr(received.rfind(' ') + 1);
  ASSERT_NE(stage.acceptedSecond(), 0);
  EXPECT_LE(std::stoll(stamp), stage.acceptedSecond()) << received;
  stage.expectContact(Contact::kQuery);
}

// A standard error that nobody reads and that is full holds back neither the lines nor the end:
// the record comes after the delivery, and its write gives up after its bound.
TEST(Graphite, DeliversPastAFullStandardError) {
  if (!sandboxReady()) GTEST_SKIP();
  Stage stage({.server = "127.0.0.2"});
  CarbonReceiver carbon("127.0.0.1", 2003, Receive::kUntilEnd);
  const FullPipe err;
  const Captured run =
      runProgram(kProgram, {"whois.test"}, environment(), {.stderrFd = err.writeEnd()});
  EXPECT_EQ(run.status, 0) << "killed after 60 s: " << (run.status == 128 + SIGKILL);
  EXPECT_LT(run.elapsed, 30s);
  expectShaped(carbon.received(), kAliveLines, run);
  stage.expectContact(Contact::kQuery);
}

// The record comes once the lines are at Carbon: when the program waits on a full standard
// error, Carbon has them already, and a program ended right there has delivered. (Should the
// program have given up on standard error before it is seen waiting, there is nothing to tell.)
TEST(Graphite, RecordsAfterTheDelivery) {
  if (!sandboxReady()) GTEST_SKIP();
  Stage stage({.server = "127.0.0.2"});
  CarbonReceiver carbon("127.0.0.1", 2003, Receive::kUntilEnd);
  const FullPipe err;
  const int pid = startProgram(kProgram, {"whois.test"}, environment(), err.writeEnd());
  ASSERT_GT(pid, 0);
  if (waitUntilBlockedOnStderr(pid, 30s)) kill(pid, SIGKILL);
  waitProgram(pid, 60s);
  Captured anyRun;
  anyRun.wallAfter = std::numeric_limits<std::int64_t>::max();
  anyRun.elapsed = 60s;
  expectShaped(carbon.received(), kAliveLines, anyRun);
}

// The exit status of each kind of run is the one zentu-whois-graphite(1)'s EXIT STATUS gives
// it, and each entry there is reached.
TEST(Graphite, ExitsAsTheManPageSays) {
  if (!sandboxReady()) GTEST_SKIP();
  const struct {
    std::string row;
    std::string entry;
  } kinds[] = {
      {"Alive", "The server is alive and the metrics reached Carbon"},
      {"Dead", "The probe failed and the metrics, availability 0, reached Carbon"},
      {"CarbonRefused", "Carbon refused"},
      {"UnknownOption", "the command line is unusable"},
  };
  std::vector<ExitSeen> seen;
  for (const auto& kind : kinds) {
    const auto row = std::find_if(std::begin(kGraphiteCases), std::end(kGraphiteCases),
                                  [&](const GraphiteCase& c) { return c.name == kind.row; });
    ASSERT_NE(row, std::end(kGraphiteCases)) << kind.row;
    seen.push_back({kind.row, kind.entry, deliver(*row).status});
  }
  expectExitStatuses("zentu-whois-graphite", seen);
}

// The help and the version, on standard output with status 0, whatever else the command line
// holds; nothing probed.
TEST(Graphite, PrintsItsHelpAndVersion) {
  const std::string version = "zentu-whois-graphite " ZENTU_VERSION "\n";
  const std::string help =
      "zentu-whois-graphite " ZENTU_VERSION
      "\n"
      "Probes the whois server HOST once, as zentu-whois does, and sends the verdict to\n"
      "Carbon's plaintext listener CARBON (NAME, NAME:PORT, [IPV6] or [IPV6]:PORT; port\n"
      "2003 when none is given; without CARBON, ZENTU_WHOIS_CARBON, else 127.0.0.1:2003)\n"
      "as zentu.whois.NODE.available and .duration, NODE standing for HOST and the\n"
      "port. The log record goes to standard error once the lines are sent.\n"
      "\n"
      "Usage: zentu-whois-graphite [-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] [-n NAME] "
      "[--prefix=PREFIX] HOST [CARBON]\n"
      "\n" +
      metricOptionsHelp(
          "     --prefix=PREFIX\n"
          "    Paths begin with PREFIX.zentu.whois (levels of ASCII letters, "
          "digits, '-'\n"
          "    and '_', joined by '.'); an empty PREFIX is none.\n");
  expectHelpAndVersion(kProgram, help, version);
}

}  // namespace
}  // namespace zentu::testing
