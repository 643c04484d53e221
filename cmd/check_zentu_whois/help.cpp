// Words check_zentu_whois's help from its option table and the probe's constants.
#include "help.h"

#include "options.h"

namespace zentu::plugin {
namespace {

// "\"alive\"": a text as the help quotes it.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// " -H, --hostname=HOST\n" and the lines under it, for each option.
std::string optionsHelp() {
  std::string text = "Options:\n";
  for (const OptionRow<Options>& row : optionRows()) {
    text += std::string(" -") + row.letter + ", --" + row.name;
    if (row.value != nullptr) text += std::string("=") + row.value;
    text += '\n';
    text += row.help();
  }
  return text;
}

}  // namespace

std::string versionLine() { return std::string(kName) + " " + ZENTU_VERSION + "\n"; }

std::string helpText() {
  const std::string name(kName);
  const std::string indent(name.size() + 7, ' ');  // under the first option after "Usage: "
  return versionLine() + "Checks that a whois server (RFC 3912, TCP port " + std::to_string(kPort) +
         ") answers the query " + quoted(kQueryText) +
         "\n"
         "with a reply that contains " +
         quoted(stringToLookFor) +
         ", and reports the response time as performance data.\n"
         "Any other whois server: -p, -q and -e give its port, a query it answers and a text\n"
         "that its answer holds.\n"
         "\n"
         "Usage: " +
         name + " -H HOST [-4|-6] [-p PORT] [-q QUERY] [-e TEXT]... [-A]\n" + indent +
         " [-w SECONDS] [-c SECONDS] [-t SECONDS] [-X] [-v]\n"
         "\n" +
         optionsHelp() +
         "\n"
         "Performance data: time, the response time in seconds with microseconds, absent\n"
         "when the probe failed before a complete reply; available, 1 or 0. An address that\n"
         "stands for any address (0.0.0.0, [::]), or the wildcard *, is never connected to.\n"
         "\n"
         "Every failed probe is CRITICAL. Exit status: 0 OK, 1 WARNING, 2 CRITICAL,\n"
         "3 UNKNOWN (an unusable command line, this help, or the version).\n";
}

}  // namespace zentu::plugin
