// The start every metric front end shares: its command line read through one option table
// (the request options, -h and -V), HOST and its node, then the probe and its log record.
#pragma once

#include <string>
#include <string_view>

#include "probe.h"
#include "request_options.h"

namespace zentu {

// What tells one metric front end's start from another's.
struct MetricProgram {
  std::string_view name;      // as it names itself in its complaints, help and version
  std::string_view operands;  // after the options in its usage: "HOST [CARBON]"
  std::string_view about;     // the help's lines on what it does with the probe, each ended
};

// A command line to run: the request, HOST, its node, and the operand after HOST ("" when none
// was given, or an empty one).
struct MetricCommand {
  RequestOptions request;
  std::string host;
  std::string node;
  std::string_view delivery;
};

// "NAME: MESSAGE" on standard error and exit status 1: the command line is unusable, or the
// result was not delivered.
[[noreturn]] void failMetric(const MetricProgram& program, std::string_view message);

// Reads the command line: the options, HOST and at most one more operand, and HOST's node.
// -h/--help and -V/--version print on standard output and end the run with status 0; anything
// unusable ends it through failMetric, before any probe.
MetricCommand readMetricCommand(const MetricProgram& program, int argc, char* argv[]);

// The help, from the option table: the version line, what the program does, its usage, each
// option, and its exit statuses.
std::string metricHelp(const MetricProgram& program);

// Probes the command's server and writes the verdict's log record. The time zone is loaded
// before the probe, for the record's header; the connection is closed before the result is
// delivered, so that a slow delivery holds no server's connection.
Outcome probeAndRecord(const MetricCommand& command);

}  // namespace zentu
