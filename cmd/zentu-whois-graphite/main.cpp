// zentu-whois-graphite: probes one whois server and sends its metric lines to Carbon under the
// server's own node, zentu.whois.NODE, reporting the verdict as a log record and exit status.
#include <cstdlib>
#include <string>
#include <string_view>

#include "carbon.h"
#include "graphite.h"
#include "metric_start.h"
#include "result.h"
#include "startup.h"

namespace {

constexpr zentu::MetricProgram kProgram{
    .name = "zentu-whois-graphite",
    .operands = "HOST [CARBON]",
    .about =
        "Probes the whois server HOST once, as zentu-whois does, and sends the verdict to\n"
        "Carbon's plaintext listener CARBON (NAME, NAME:PORT, [IPV6] or [IPV6]:PORT; port\n"
        "2003 when none is given; without CARBON, ZENTU_WHOIS_CARBON, else 127.0.0.1:2003)\n"
        "as zentu.whois.NODE.available and .duration, NODE standing for HOST and the\n"
        "port. The log record goes to standard error once the lines are sent.\n",
    .own = zentu::OwnOption::kPrefix};
// Where the lines go when CARBON is not given: the environment's, else the local Carbon.
constexpr const char* kCarbonVariable = "ZENTU_WHOIS_CARBON";
constexpr std::string_view kLocalCarbon = "127.0.0.1:2003";

// CARBON as given; an empty one counts as none given.
std::string_view carbonText(std::string_view given) {
  if (!given.empty()) return given;
  const char* const fromEnvironment = std::getenv(kCarbonVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return kLocalCarbon;
}

}  // namespace

int main(int argc, char* argv[]) {
  zentu::startUp();
  const zentu::MetricCommand command = zentu::readMetricCommand(kProgram, argc, argv);
  zentu::CarbonAddress carbon;
  std::string message;
  if (!zentu::parseCarbon(carbonText(command.delivery), carbon, message))
    zentu::failMetric(kProgram, message);

  const zentu::ProbeRun run = zentu::probeServer(command);
  const std::string lines = zentu::graphiteLines(
      command.prefix, command.node, zentu::resultOf(run.outcome), command.request.extended);
  const zentu::Deadline by{zentu::Clock::now() + zentu::kCarbonLimit, zentu::kCarbonLimit};
  const bool sent = zentu::sendToCarbon(carbon, lines, by, message);
  return zentu::finishMetric(kProgram, command, run.outcome, sent ? "" : message);
}
