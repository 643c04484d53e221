// zentu-whois-graphite: probes one whois server and sends its metric lines to Carbon under the
// server's own node, zentu.whois.NODE, reporting the verdict as a log record and exit status.
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "carbon.h"
#include "graphite.h"
#include "log_record.h"
#include "node.h"
#include "probe.h"
#include "request_options.h"
#include "result.h"
#include "startup.h"

namespace {

constexpr std::string_view kProgram = "zentu-whois-graphite";
constexpr std::string_view kUsage =
    "usage: zentu-whois-graphite [-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] HOST [CARBON]";
// Where the lines go when CARBON is not given: the environment's, else the local Carbon.
constexpr const char* kCarbonVariable = "ZENTU_WHOIS_CARBON";
constexpr std::string_view kLocalCarbon = "127.0.0.1:2003";

// The command line is unusable, or nothing reached Carbon.
[[noreturn]] void fail(std::string_view message) {
  zentu::writeComplaint(kProgram, message);
  std::exit(1);
}

// CARBON as given; an empty one counts as none given.
std::string_view carbonText(const std::vector<std::string_view>& operands) {
  if (operands.size() == 2 && !operands[1].empty()) return operands[1];
  const char* const fromEnvironment = std::getenv(kCarbonVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return kLocalCarbon;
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
  zentu::CarbonAddress carbon;
  if (!zentu::parseCarbon(carbonText(operands), carbon, message)) fail(message);

  // A name outside ASCII is looked up by its ASCII form, as zentu-whois looks it up.
  const std::string whoisServer = zentu::serverAddress(host, request.port);
  tzset();  // the record's header, in the time zone loaded before the probe
  zentu::Outcome outcome = zentu::probe(whoisServer, zentu::Limits{}, zentu::probeRequest(request));
  zentu::writeVerdictRecord(outcome, whoisServer, request.expected);
  outcome.connection.close();

  const std::string lines = zentu::graphiteLines(node, zentu::resultOf(outcome), request.extended);
  const zentu::Deadline by{zentu::Clock::now() + zentu::kCarbonLimit, zentu::kCarbonLimit};
  if (!zentu::sendToCarbon(carbon, lines, by, message)) fail(message);
  return outcome.available() ? 0 : 2;
}
