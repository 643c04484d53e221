// The help lines shared by several programs, and the help and version rows of a metric program.
#include "help_text.h"

#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "verdict.h"

namespace zentu::testing {

// Builds the option help that metric programs share and checks a program's help and version output
// against texts the caller passes in. The caller joins its own opening lines to the shared part,
// then hands the whole to the check, which runs the program once per argument list. Comparison is
// exact, so a changed space or line break in either text fails it. The own lines go in after
// --name and must end with a line break, as the next text starts with the one that makes the blank
// line.
std::string metricOptionsHelp(const std::string& own) {
  return "Options:\n" + std::string(kHelpAndVersionOptions) +
         " -p, --port=PORT\n"
         "    The server's TCP port, 1 to 65535 (default 43; RWhois uses 4321)\n"
         " -q, --query=QUERY\n"
         "    The query sent (default \"alive@whois\"), followed by CR LF. One with control\n"
         "    characters or longer than 512 bytes is refused.\n"
         " -e, --expect=TEXT\n"
         "    A text that makes the reply good, compared byte for byte (default \"alive\").\n"
         "    Repeatable, up to 10 texts: any one found is good. The record names the\n"
         "    texts found, or those missing and the reply's size. Expect a text that only a\n"
         "    working server's answer holds: a server that echoes the query \"alive@whois\"\n"
         "    also returns \"alive\".\n"
         " -A, --all\n"
         "    Every -e text must be in the reply.\n"
         " -X, --extended-perfdata\n"
         "    For a probe that read a reply, the phases of the probe as well, adding up to\n"
         "    its duration: resolve (until the address that connected was known), connect\n"
         "    (from then until the connection was open), firstbyte (the query sent and the\n"
         "    first byte of the reply), transfer (the rest of the reply).\n"
         " -n, --name=NAME\n"
         "    NAME (1 to 200 ASCII letters, digits, '-' and '_') as the node, in place of\n"
         "    the one made from HOST and the port: the probes of one NAME share one node.\n" +
         own +
         "\n"
         "Exit status: 0 the server alive, 2 any failed probe, 1 an unusable command line or\n"
         "a result not delivered.\n";
}

void expectHelpAndVersion(const std::string& program, const std::string& help,
                          const std::string& version) {
  const struct {
    std::vector<std::string> arguments;
    // Refers to the caller's help or version, which outlive the table.
    const std::string& out;
  } cases[] = {
      {{"-h"}, help},    {{"--help"}, help},       {{"whois.test", "-h"}, help},
      {{"-V"}, version}, {{"--version"}, version}, {{"--version", "--help"}, version},
  };
  for (const auto& row : cases) {
    // Names the failing row by its last argument, so the row with both options shows as --help.
    SCOPED_TRACE(row.arguments.back());
    const Captured run = runProgram(program, row.arguments, environment());
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace zentu::testing
