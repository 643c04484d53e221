// zentu-whois-textfile: probes one whois server and leaves the result where node_exporter's
// textfile collector reads it, DIR/zentu-whois-NODE.prom, reporting the verdict as a log record
// and exit status.
#include <cstdint>
#include <string>
#include <string_view>

#include "metric_start.h"
#include "prometheus.h"
#include "result.h"
#include "startup.h"
#include "textfile.h"

namespace {

constexpr zentu::MetricProgram kProgram{
    .name = "zentu-whois-textfile",
    .operands = "HOST [DIR]",
    .about =
        "Probes the whois server HOST once, as zentu-whois does, and leaves the result for\n"
        "node_exporter's textfile collector in DIR/zentu-whois-NODE.prom (DIR by default\n"
        "/var/lib/prometheus/node-exporter), NODE standing for HOST. The log record goes\n"
        "to standard error.\n"};
// Debian's --collector.textfile.directory.
constexpr std::string_view kCollectorDirectory = "/var/lib/prometheus/node-exporter";

}  // namespace

int main(int argc, char* argv[]) {
  zentu::startUp();
  const zentu::MetricCommand command = zentu::readMetricCommand(kProgram, argc, argv);
  // An empty DIR counts as none given.
  const std::string dir(command.delivery.empty() ? kCollectorDirectory : command.delivery);
  const std::string name = "zentu-whois-" + command.node + ".prom";

  const zentu::Outcome outcome = zentu::probeAndRecord(command);
  const zentu::Result result = zentu::resultOf(outcome);
  const std::uint64_t failures =
      zentu::failuresInARow(result, zentu::failuresBefore(zentu::previousText(dir, name)));
  const std::string text =
      zentu::prometheusText(command.host, result, failures, command.request.extended);
  std::string message;
  if (!zentu::writeTextfile(dir, name, text, message)) zentu::failMetric(kProgram, message);
  return outcome.available() ? 0 : 2;
}
