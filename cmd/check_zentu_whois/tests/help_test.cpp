// check_zentu_whois's help and version line, printed whole with UNKNOWN and before any probe.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "help_text.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "under_test.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

// The help after its version line, as a user reads it.
const std::string kHelpAfterVersion =
    "Checks that a whois server (RFC 3912, TCP port 43) answers the query \"alive@whois\"\n"
    "with a reply that contains \"alive\", and reports the response time as performance data.\n"
    "Any other whois server: -p, -q and -e give its port, a query it answers and a text\n"
    "that its answer holds.\n"
    "\n"
    "Usage: check_zentu_whois -H HOST [-4|-6] [-p PORT] [-q QUERY] [-e TEXT]... [-A]\n"
    "                         [-w SECONDS] [-c SECONDS] [-t SECONDS] [-X] [-v]\n"
    "\n"
    "Options:\n" +
    std::string(kHelpAndVersionOptions) +
    " -H, --hostname=HOST\n"
    "    The whois server: a host name, an IPv4 address, or an IPv6 address in square\n"
    "    brackets ([2001:db8::43]). The port is -p's. A HOST with a port, a colon or a\n"
    "    square bracket out of place (as in an IPv6 address without brackets), bytes\n"
    "    that are no UTF-8, control characters, bidirectional marks or '|', or one\n"
    "    longer than a host name can be (253 bytes) is UNKNOWN, and nothing is probed.\n"
    " -p, --port=PORT\n"
    "    The server's TCP port, 1 to 65535 (default 43; RWhois uses 4321)\n"
    " -4, --use-ipv4\n"
    "    Probe over IPv4 only: a name's IPv4 addresses. No IPv4 address is CRITICAL.\n"
    " -6, --use-ipv6\n"
    "    Probe over IPv6 only: a name's IPv6 addresses. No IPv6 address is CRITICAL.\n"
    " -q, --query=QUERY\n"
    "    The query sent (default \"alive@whois\"), followed by CR LF. One with control\n"
    "    characters or longer than 512 bytes is UNKNOWN.\n"
    " -e, --expect=TEXT\n"
    "    A text that makes the reply good, compared byte for byte (default \"alive\").\n"
    "    Repeatable, up to 10 texts: any one found is good. The line names the texts\n"
    "    found, or those missing and the reply's size. Expect a text that only a working\n"
    "    server's answer holds: a server that echoes the query \"alive@whois\" also\n"
    "    returns \"alive\".\n"
    " -A, --all\n"
    "    Every -e text must be in the reply.\n"
    " -w, --warning=SECONDS\n"
    "    Response time above which the state is WARNING (decimals allowed)\n"
    " -c, --critical=SECONDS\n"
    "    Response time above which the state is CRITICAL (decimals allowed)\n"
    " -t, --timeout=SECONDS\n"
    "    Bound on the whole probe (default 20). Within it, name resolution and connecting\n"
    "    get at most 10 s, and the reply at most 10 s from the connection.\n"
    " -X, --extended-perfdata\n"
    "    For a complete reply, the phases of the probe after the performance data, in\n"
    "    seconds, adding up to time: time_resolve (until the address that connected\n"
    "    was known), time_connect (from then until connected), time_firstbyte (the\n"
    "    query sent and the first byte of the reply), time_transfer (the rest of the\n"
    "    reply); then size, the reply's bytes.\n"
    " -v, --verbose\n"
    "    After the line, each address tried, in order, with its result and time, when\n"
    "    it was known and when its attempt began and ended (from the start), then\n"
    "    the reply's size and where each text looked for begins in it; with -X, the\n"
    "    phases. Repeating it adds nothing.\n"
    "\n"
    "Performance data: time, the response time in seconds with microseconds, absent\n"
    "when the probe failed before a complete reply; available, 1 or 0. An address that\n"
    "stands for any address (0.0.0.0, [::]), or the wildcard *, is never connected to.\n"
    "\n"
    "Every failed probe is CRITICAL. Exit status: 0 OK, 1 WARNING, 2 CRITICAL,\n"
    "3 UNKNOWN (an unusable command line, this help, or the version).\n";

// Also the first line of the help, so it must be defined above kAnswers: the rows copy it and
// kHelpAfterVersion when they are built, and objects in one source file are initialized in the
// order they are defined.
const std::string kVersion = std::string("check_zentu_whois ") + ZENTU_VERSION + "\n";

// A command line that asks for the help or the version; the help unless said.
struct AnswerCase {
  // Must hold at least one argument, as the test names each case by its first.
  std::vector<std::string> args;
  // Evaluated for each row that sets no out of its own: the version line, then the whole help. A
  // row that asks for the version has to set out, or it would be compared with the help.
  std::string out = kVersion + kHelpAfterVersion;
};

// Covers the short and the long form of both options. The rows without -H show that the answer
// needs no host. Those with it give the address the scripted server listens on, and the option
// comes last, so a plugin that probed on finding a host would be noticed.
const AnswerCase kAnswers[] = {
    {.args = {"-V"}, .out = kVersion},
    {.args = {"--version"}, .out = kVersion},
    {.args = {"-H", "127.0.0.1", "-V"}, .out = kVersion},
    {.args = {"-h"}},
    {.args = {"-H", "127.0.0.1", "--help"}},
};

// Runs the plugin once for each row and compares everything it leaves behind: standard output,
// standard error and exit status. Both servers are set up before the first run and stay until the
// test ends, so a lookup or connection made by mistake meets them and not the real network.
TEST(Help, AnswersBeforeAnyProbe) {
  // GTEST_SKIP returns from the test, so without the sandbox neither server is started and the
  // plugin is not run.
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedNameServer dns(kNoSuchNameServer);
  ScriptedServer server("127.0.0.1", kAliveReply);
  for (const AnswerCase& c : kAnswers) {
    // Two rows begin with -H and share that trace; the expected output, version or help, tells
    // them apart.
    SCOPED_TRACE(c.args.front());
    const Captured run = runPluginWith(kProgram, c.args);
    // An exact comparison of the whole text, so a changed word, wrap or line end in the help fails
    // here until kHelpAfterVersion is changed too.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    // The status for UNKNOWN, though the answer was asked for: a service check set up with -h or
    // -V by mistake then does not show as OK. Written as a number because the exit status is what
    // a monitoring system reads, so renumbering the Status enum would fail here.
    EXPECT_EQ(run.status, 3);
  }
  // Asked once after the loop, because the server is shared: a connection from any of the runs
  // would show.
  EXPECT_FALSE(server.contacted());
}

}  // namespace
}  // namespace zentu::testing
