// The start and end every metric front end shares: its command line read through one option
// table (the request options, -n, -h and -V, and the program's own), HOST and its node, the
// probe, and after the delivery the log record and any complaint.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe.h"
#include "request_options.h"

namespace zentu {

// The option a metric front end has besides the shared ones.
enum class OwnOption {
  kPrefix,    // --prefix=PREFIX: zentu-whois-graphite's paths under a prefix
  kWithdraw,  // --withdraw: zentu-whois-textfile's removal of a probe's file
};

// What tells one metric front end's start from another's.
struct MetricProgram {
  std::string_view name;      // as it names itself in its complaints, help and version
  std::string_view operands;  // after the options in its usage: "HOST [CARBON]"
  std::string_view about;     // the help's lines on what it does with the probe, each ended
  OwnOption own;
};

// A command line to run: the request, HOST, its node, and the operand after HOST ("" when none
// was given, or an empty one).
struct MetricCommand {
  RequestOptions request;
  std::string host;
  std::string node;           // NAME when given, else HOST's node with "__PORT" off port 43
  std::string_view name;      // -n/--name, "" when not given
  std::string_view prefix;    // --prefix, "" for none
  bool withdraw = false;      // --withdraw
  std::string_view delivery;  // the operand after HOST
};

// How long the record and a complaint after the delivery may take to go out: a standard error
// nobody reads must not keep the program (and the next run its timer starts) waiting.
inline constexpr std::chrono::milliseconds kReportLimit{5'000};

// "NAME: MESSAGE" on standard error (within kReportLimit) and exit status 1: the command line is
// unusable, or the result was not delivered.
[[noreturn]] void failMetric(const MetricProgram& program, std::string_view message);

// Reads the command line: the options, HOST and at most one more operand, and the node.
// -h/--help and -V/--version print on standard output and end the run with status 0; anything
// unusable ends it through failMetric, before any probe.
MetricCommand readMetricCommand(const MetricProgram& program, int argc, char* argv[]);

// The help, from the option table: the version line, what the program does, its usage, each
// option, and its exit statuses.
std::string metricHelp(const MetricProgram& program);

// A probe's outcome and its real time from start to verdict, whatever the outcome.
struct ProbeRun {
  Outcome outcome;
  std::int64_t elapsedMicroseconds = 0;
};

// Probes the command's server. The time zone is loaded before the probe, for the record's
// header; the connection is closed before the result is delivered, so that a slow delivery
// holds no server's connection.
ProbeRun probeServer(const MetricCommand& command);

// Once the result is delivered (or not): the verdict's log record, then complaint, if any, each
// on standard error within kReportLimit, so that the record never holds back the delivery.
// Returns the exit status: 1 with a complaint, else 0 for an alive server and 2 for a failed
// probe.
int finishMetric(const MetricProgram& program, const MetricCommand& command, const Outcome& outcome,
                 std::string_view complaint);

}  // namespace zentu
