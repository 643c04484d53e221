// check_zentu_whois: probes one whois server and reports the verdict as one monitoring-plugin line
// with performance data, and the plugin's exit status.
#include <cerrno>
#include <new>
#include <string>

#include <unistd.h>

#include "address.h"
#include "help.h"
#include "line.h"
#include "options.h"
#include "probe.h"
#include "startup.h"
#include "write_all.h"

namespace {

// A plugin that cannot get memory has no verdict to give: UNKNOWN, in words a scheduler
// shows, never a death by signal.
[[noreturn]] void outOfMemory() {
  zentu::writeAll(STDOUT_FILENO, "WHOIS UNKNOWN - out of memory\n");
  _exit(zentu::plugin::kUnknown);
}

// The whole line in one write; an output error does not change the state.
void writeLine(const std::string& line) { zentu::writeAll(STDOUT_FILENO, line); }

}  // namespace

int main(int argc, char* argv[]) {
  std::set_new_handler(outOfMemory);
  zentu::startUp();

  namespace plugin = zentu::plugin;
  plugin::Options options;
  std::string message;
  switch (plugin::parseCommandLine(argc, argv, options, message)) {
    case zentu::Parsed::kHelp:
      writeLine(plugin::helpText());
      return plugin::kUnknown;
    case zentu::Parsed::kVersion:
      writeLine(plugin::versionLine());
      return plugin::kUnknown;
    case zentu::Parsed::kBadUsage:
      writeLine(plugin::formatUsageError(message));
      return plugin::kUnknown;
    case zentu::Parsed::kRun:
      break;
  }
  // A command line to run has its -H: parseCommandLine refuses one without.
  const std::string& host = *options.hostname;  // NOLINT(bugprone-unchecked-optional-access)
  // A host outside ASCII is read as UTF-8, as zentu-whois reads it.
  const std::string whoisServer = zentu::serverAddress(host, options.request.port);

  zentu::Outcome outcome =
      zentu::probe(whoisServer, plugin::limitsFor(options), plugin::requestFor(options));
  const plugin::Status status = plugin::judge(outcome, options);
  writeLine(plugin::formatLine(outcome, whoisServer, options, status) +
            plugin::formatLongOutput(outcome, options));
  return status;
}
