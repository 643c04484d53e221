// The metric front ends' start: one option table, the operands, the node, the probe.
#include "metric_start.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "address.h"
#include "log_record.h"
#include "node.h"
#include "option_table.h"
#include "write_all.h"

namespace zentu {
namespace {

// The options of a metric front end: the request options and the two that end the run.
struct MetricOptions {
  RequestOptions request{};
};

using MetricRow = OptionRow<MetricOptions>;
using Requested = RequestRows<MetricOptions>;
constexpr std::array kOptions = std::to_array<MetricRow>({
    {'h', "help", nullptr, [](const char*, MetricOptions&, std::string&) { return Parsed::kHelp; },
     [] { return std::string("    Print this help and exit\n"); }},
    {'V', "version", nullptr,
     [](const char*, MetricOptions&, std::string&) { return Parsed::kVersion; },
     [] { return std::string("    Print the version and exit\n"); }},
    Requested::kPortRow,
    Requested::kQueryRow,
    Requested::kExpectRow,
    Requested::kAllRow,
    Requested::kExtendedRow,
});
constexpr std::array kLongOptions = longOptions(kOptions);
constexpr std::array kShortOptions = shortOptions(kOptions);

// The request options as the usage line lists them.
constexpr std::string_view kRequestUsage = "[-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X]";

std::string versionLine(const MetricProgram& program) {
  return std::string(program.name) + " " + ZENTU_VERSION + "\n";
}

// Prints the text and ends the run as a help or a version does.
[[noreturn]] void printAndExit(const std::string& text) {
  writeAll(1, text);
  std::exit(0);
}

}  // namespace

void failMetric(const MetricProgram& program, std::string_view message) {
  writeComplaint(program.name, message);
  std::exit(1);
}

std::string metricHelp(const MetricProgram& program) {
  std::string text = versionLine(program) + std::string(program.about) +
                     "\nUsage: " + std::string(program.name) + " " + std::string(kRequestUsage) +
                     " " + std::string(program.operands) + "\n\nOptions:\n";
  for (const MetricRow& row : kOptions) {
    text += std::string(" -") + row.letter + ", --" + row.name;
    if (row.value != nullptr) text += std::string("=") + row.value;
    text += '\n';
    text += row.help();
  }
  return text +
         "\nExit status: 0 the server alive, 2 any failed probe, 1 an unusable command line or\n"
         "a result not delivered.\n";
}

MetricCommand readMetricCommand(const MetricProgram& program, int argc, char* argv[]) {
  MetricOptions options;
  std::vector<std::string_view> operands;
  std::string message;
  switch (scanOptions(argc, argv, kOptions, kLongOptions.data(), kShortOptions.data(), options,
                      message, &operands)) {
    case Parsed::kHelp:
      printAndExit(metricHelp(program));
    case Parsed::kVersion:
      printAndExit(versionLine(program));
    case Parsed::kBadUsage:
      failMetric(program, message);
    case Parsed::kRun:
      break;
  }
  if (operands.empty() || operands.size() > 2)
    failMetric(program, "usage: " + std::string(program.name) + " " + std::string(kRequestUsage) +
                            " " + std::string(program.operands));
  MetricCommand command{.request = std::move(options.request),
                        .host = std::string(operands[0]),
                        .node = {},
                        .delivery = operands.size() == 2 ? operands[1] : std::string_view()};
  if (!nodeOf(command.host, command.node, message)) failMetric(program, message);
  return command;
}

Outcome probeAndRecord(const MetricCommand& command) {
  // A name outside ASCII is looked up by its ASCII form, as zentu-whois looks it up.
  const std::string whoisServer = serverAddress(command.host, command.request.port);
  tzset();  // the record's header, in the time zone loaded before the probe
  Outcome outcome = probe(whoisServer, Limits{}, probeRequest(command.request));
  writeVerdictRecord(outcome, whoisServer, command.request.expected);
  outcome.connection.close();
  return outcome;
}

}  // namespace zentu
