// The metric front ends' start and end: one option table, the operands, the node, the probe,
// the record after the delivery.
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
#include "write_bound.h"

namespace zentu {
namespace {

// The options of a metric front end: the request options, the probe's name and the program's
// own option.
struct MetricOptions {
  RequestOptions request{};
  // A view, like prefix below and the operands: the characters stay where the command line holds
  // them, so argv must outlive these options and the MetricCommand made from them.
  std::string_view name{};
  std::string_view prefix{};
  bool withdraw = false;
};

using MetricRow = OptionRow<MetricOptions>;
using Requested = RequestRows<MetricOptions>;

constexpr MetricRow kNameRow{
    'n', "name", "NAME",
    [](const char* text, MetricOptions& options, std::string& message) {
      // A refused NAME leaves options untouched. The message set here goes back through scan to
      // readMetricCommand, which ends the run with it before any probe.
      if (!nameAllowed(text)) {
        message = "--name: NAME must be 1 to 200 ASCII letters, digits, '-' and '_'";
        return Parsed::kBadUsage;
      }
      options.name = text;
      return Parsed::kRun;
    },
    [] {
      return std::string(
          "    NAME (1 to 200 ASCII letters, digits, '-' and '_') as the node, in place of\n"
          "    the one made from HOST and the port: the probes of one NAME share one node.\n");
    }};

// Long only: -P would sit one shift away from -p, and a port number is a valid PREFIX, so a slip
// would move every series instead of being refused.
constexpr MetricRow kPrefixRow{
    kLongOnly, "prefix", "PREFIX",
    [](const char* text, MetricOptions& options, std::string& message) {
      const std::string_view prefix = text;
      // The empty text is let through before prefixAllowed is asked, so "--prefix=" gives the same
      // empty view as no --prefix at all, while a refused PREFIX ends the run as bad usage.
      if (!prefix.empty() && !prefixAllowed(prefix)) {
        message =
            "--prefix: PREFIX must be levels of ASCII letters, digits, '-' and '_', joined by '.'";
        return Parsed::kBadUsage;
      }
      options.prefix = prefix;
      return Parsed::kRun;
    },
    [] {
      return std::string(
          "    Paths begin with PREFIX.zentu.whois (levels of ASCII letters, digits, '-'\n"
          "    and '_', joined by '.'); an empty PREFIX is none.\n");
    }};

constexpr MetricRow kWithdrawRow{
    kLongOnly, "withdraw", nullptr,
    [](const char*, MetricOptions& options, std::string&) {
      // Only a flag is set here; readMetricCommand still demands HOST and still works out the
      // node, as the file to remove is named from them.
      options.withdraw = true;
      return Parsed::kRun;
    },
    [] {
      return std::string(
          "    Probe nothing: remove the file HOST and the options name, so that its series\n"
          "    go absent (exit status 0 when it is gone or was never there, 1 when it\n"
          "    cannot be removed).\n");
    }};

// to_array takes the length from the rows, and withRow sizes its result from that, so a row added
// here reaches both programs' tables and their help. The order here is the order in which the help
// lists the options.
constexpr std::array kSharedOptions = std::to_array<MetricRow>({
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
    kNameRow,
});

// The shared rows and one more.
constexpr std::array<MetricRow, kSharedOptions.size() + 1> withRow(MetricRow own) {
  // One slot more than the shared rows: with the 8 rows above, indexes 0 to 7 are copied and the
  // program's own row lands at index 8, last in the help.
  std::array<MetricRow, kSharedOptions.size() + 1> rows{};
  for (std::size_t i = 0; i < kSharedOptions.size(); ++i) rows[i] = kSharedOptions[i];
  rows.back() = own;
  return rows;
}

constexpr std::array kGraphiteOptions = withRow(kPrefixRow);
constexpr std::array kTextfileOptions = withRow(kWithdrawRow);
// The long and short forms are derived from the same rows at compile time, so parsing and help
// cannot disagree about which options a program has.
constexpr std::array kGraphiteLong = longOptions(kGraphiteOptions);
constexpr std::array kGraphiteShort = shortOptions(kGraphiteOptions);
constexpr std::array kTextfileLong = longOptions(kTextfileOptions);
constexpr std::array kTextfileShort = shortOptions(kTextfileOptions);

// One reference can stand for either table only because both have the same type, and so the same
// number of rows. A second own row for just one program would stop this from compiling.
const auto& rowsOf(const MetricProgram& program) {
  return program.own == OwnOption::kPrefix ? kGraphiteOptions : kTextfileOptions;
}

// The options as the usage line lists them.
std::string usageOf(const MetricProgram& program) {
  // Written by hand rather than built from kSharedOptions: a change to a shared row has to be made
  // here as well. -h and -V are left to the option list below the usage line.
  constexpr std::string_view kShared = "[-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] [-n NAME]";
  const std::string options = program.own == OwnOption::kPrefix
                                  ? std::string(kShared) + " [--prefix=PREFIX]"
                                  : "[--withdraw] " + std::string(kShared);
  return std::string(program.name) + " " + options + " " + std::string(program.operands);
}

std::string versionLine(const MetricProgram& program) {
  return std::string(program.name) + " " + ZENTU_VERSION + "\n";
}

// Prints the text and ends the run as a help or a version does.
[[noreturn]] void printAndExit(const std::string& text) {
  writeAll(1, text);
  std::exit(0);
}

// Must pick the rows together with the long and short forms derived from them; mixing the two
// programs' arrays would parse one program's options by the other's table.
Parsed scan(const MetricProgram& program, int argc, char* argv[], MetricOptions& options,
            std::string& message, std::vector<std::string_view>& operands) {
  if (program.own == OwnOption::kPrefix)
    return scanOptions(argc, argv, kGraphiteOptions, kGraphiteLong.data(), kGraphiteShort.data(),
                       options, message, &operands);
  return scanOptions(argc, argv, kTextfileOptions, kTextfileLong.data(), kTextfileShort.data(),
                     options, message, &operands);
}

}  // namespace

void failMetric(const MetricProgram& program, std::string_view message) {
  {
    // The inner block matters: std::exit does not unwind the stack, so the bound has to end at the
    // closing brace for its timer to be disarmed and SIGALRM's disposition restored before the
    // exit.
    const WriteBound bound(kReportLimit);
    writeComplaint(program.name, message);
  }
  std::exit(1);
}

std::string metricHelp(const MetricProgram& program) {
  std::string text = versionLine(program) + std::string(program.about) +
                     "\nUsage: " + usageOf(program) + "\n\nOptions:\n";
  for (const MetricRow& row : rowsOf(program)) {
    // Both forms are seven characters wide, so the long names line up: " -n, --name=NAME" above "
    // --prefix=PREFIX".
    text += longOnly(row.letter) ? std::string("     --") : std::string(" -") + row.letter + ", --";
    text += row.name;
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
  // The first three cases need no break, since printAndExit and failMetric never return. Help and
  // version are dealt with before the operands are counted, so -h works without a HOST.
  switch (scan(program, argc, argv, options, message, operands)) {
    case Parsed::kHelp:
      printAndExit(metricHelp(program));
    case Parsed::kVersion:
      printAndExit(versionLine(program));
    case Parsed::kBadUsage:
      failMetric(program, message);
    case Parsed::kRun:
      break;
  }
  if (operands.empty() || operands.size() > 2) failMetric(program, "usage: " + usageOf(program));
  MetricCommand command{.request = std::move(options.request),
                        .host = std::string(operands[0]),
                        .node = {},
                        .name = options.name,
                        .prefix = options.prefix,
                        .withdraw = options.withdraw,
                        .delivery = operands.size() == 2 ? operands[1] : std::string_view()};
  // HOST is checked with a NAME too: it is still the server probed and its label.
  if (!nodeOf(command.host, command.request.port, command.node, message))
    failMetric(program, message);
  // Replaces the node just made from HOST and the port, so with "-n probe1" the node is "probe1"
  // on port 43 and on any other.
  if (!command.name.empty()) command.node = command.name;
  return command;
}

ProbeRun probeServer(const MetricCommand& command) {
  // A name outside ASCII is looked up by its ASCII form, as zentu-whois looks it up.
  const std::string whoisServer = serverAddress(command.host, command.request.port);
  tzset();  // the record's header, in the time zone loaded before the probe
  // Started after the address is formed and the time zone loaded, so that neither counts in the
  // elapsed time.
  const Clock::time_point start = Clock::now();
  ProbeRun run{.outcome = probe(whoisServer, Limits{}, probeRequest(command.request))};
  // Read before the connection is closed, so closing it is not counted; the cast drops the
  // fraction, 1234.9 microseconds becoming 1234.
  run.elapsedMicroseconds =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  run.outcome.connection.close();
  return run;
}

int finishMetric(const MetricProgram& program, const MetricCommand& command, const Outcome& outcome,
                 std::string_view complaint) {
  // One bound covers both writes, so the record and the complaint share a single limit. Once it
  // has passed, an interrupted write is not tried again.
  const WriteBound bound(kReportLimit);
  writeVerdictRecord(outcome, serverAddress(command.host, command.request.port),
                     command.request.expected);
  // A complaint outranks the verdict: an alive server whose result was not delivered gives 1, not
  // 0, and a failed probe gives 1, not 2. The record above is written in either case.
  if (!complaint.empty()) {
    writeComplaint(program.name, complaint);
    return 1;
  }
  return outcome.available() ? 0 : 2;
}

}  // namespace zentu
