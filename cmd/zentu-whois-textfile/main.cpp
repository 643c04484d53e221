// zentu-whois-textfile: probes one whois server and leaves the result where node_exporter's
// textfile collector reads it, DIR/zentu-whois-NODE.prom, reporting the verdict as a log record
// and exit status.
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "log_record.h"
#include "node.h"
#include "probe.h"
#include "prometheus.h"
#include "request_options.h"
#include "result.h"
#include "startup.h"
#include "textfile.h"

namespace {

constexpr std::string_view kProgram = "zentu-whois-textfile";
constexpr std::string_view kUsage =
    "usage: zentu-whois-textfile [-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] HOST [DIR]";
// Debian's --collector.textfile.directory.
constexpr std::string_view kCollectorDirectory = "/var/lib/prometheus/node-exporter";

// The command line is unusable, or the file was not written.
[[noreturn]] void fail(std::string_view message) {
  zentu::writeComplaint(kProgram, message);
  std::exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
  zentu::startUp();

  zentu::RequestOptions request;
  std::vector<std::string_view> operands;
  std::string message;
  if (zentu::parseRequestOptions(argc, argv, request, operands, message) != zentu::Parsed::kRun)
    fail(message);
  if (operands.empty() || operands.size() > 2) fail(kUsage);
  const std::string host(operands[0]);
  std::string node;
  if (!zentu::nodeOf(host, node, message)) fail(message);
  // An empty DIR counts as none given.
  const std::string dir(operands.size() == 2 && !operands[1].empty() ? operands[1]
                                                                     : kCollectorDirectory);
  const std::string name = "zentu-whois-" + node + ".prom";

  // A name outside ASCII is looked up by its ASCII form, as zentu-whois looks it up.
  const std::string whoisServer = zentu::serverAddress(host, request.port);
  tzset();  // the record's header, in the time zone loaded before the probe
  zentu::Outcome outcome = zentu::probe(whoisServer, zentu::Limits{}, zentu::probeRequest(request));
  zentu::writeVerdictRecord(outcome, whoisServer, request.expected);
  outcome.connection.close();

  const zentu::Result result = zentu::resultOf(outcome);
  const std::uint64_t failures =
      zentu::failuresInARow(result, zentu::failuresBefore(zentu::previousText(dir, name)));
  const std::string text = zentu::prometheusText(host, result, failures, request.extended);
  if (!zentu::writeTextfile(dir, name, text, message)) fail(message);
  return outcome.available() ? 0 : 2;
}
