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
        "/var/lib/prometheus/node-exporter), NODE standing for HOST and the port. The log\n"
        "record goes to standard error once the file is written.\n",
    .own = zentu::OwnOption::kWithdraw};
// Debian's --collector.textfile.directory.
constexpr std::string_view kCollectorDirectory = "/var/lib/prometheus/node-exporter";

}  // namespace

int main(int argc, char* argv[]) {
  zentu::startUp();
  const zentu::MetricCommand command = zentu::readMetricCommand(kProgram, argc, argv);
  // An empty DIR counts as none given.
  const std::string dir(command.delivery.empty() ? kCollectorDirectory : command.delivery);
  const std::string name = "zentu-whois-" + command.node + ".prom";

  std::string message;
  if (command.withdraw) {
    const zentu::FolderLock lock(dir);
    if (!zentu::removeTextfile(dir, name, message)) zentu::failMetric(kProgram, message);
    return 0;
  }

  const zentu::ProbeRun run = zentu::probeServer(command);
  const zentu::Result result = zentu::resultOf(run.outcome);
  bool written = false;
  {
    // From reading the count of failures in a row to the rename, one writer of DIR at a time.
    const zentu::FolderLock lock(dir);
    const std::uint64_t failures =
        zentu::failuresInARow(result, zentu::failuresBefore(zentu::previousText(dir, name)));
    const std::string text = zentu::prometheusText(
        {.server = command.host, .port = command.request.port, .name = command.name}, result,
        run.elapsedMicroseconds, failures, command.request.extended);
    written = zentu::writeTextfile(dir, name, text, message);
  }
  return zentu::finishMetric(kProgram, command, run.outcome, written ? "" : message);
}
