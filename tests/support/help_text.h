// The help lines that several programs print alike, written here as a user reads them (never
// taken from the programs), and the check of a metric program's help and version.
#pragma once

#include <string>
#include <string_view>

namespace zentu::testing {

// " -h, --help" and " -V, --version" with their lines, as every program with a help lists them;
// a constant, so that another file's constants may be made from it.
inline constexpr std::string_view kHelpAndVersionOptions =
    " -h, --help\n"
    "    Print this help and exit\n"
    " -V, --version\n"
    "    Print the version and exit\n";

// The metric programs' help from its "Options:" line to its end: their shared options, then the
// program's own option (its lines given), then their exit statuses.
std::string metricOptionsHelp(const std::string& own);

// Runs program with each way of asking for the help or the version (alone, after HOST, both
// asked), and checks that it printed exactly help or version on standard output, nothing on
// standard error, and exited 0.
void expectHelpAndVersion(const std::string& program, const std::string& help,
                          const std::string& version);

}  // namespace zentu::testing
