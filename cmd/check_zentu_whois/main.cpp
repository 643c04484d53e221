// check_zentu_whois: probes one whois server and reports the verdict as one monitoring-plugin line
// with performance data, and the plugin's exit status.
#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "constants.h"
#include "plugin.h"
#include "probe.h"

namespace {

// A scheduler may start the plugin with standard output closed; the connection must not take
// its place and receive the plugin's line.
void keepStandardDescriptorsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0) return;
  }
}

// The whole line in one write; an output error does not change the state.
void writeLine(const std::string& line) {
  while (write(STDOUT_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  keepStandardDescriptorsTaken();
  std::signal(SIGPIPE, SIG_IGN);

  namespace plugin = zentu::plugin;
  plugin::Options options;
  std::string message;
  switch (plugin::parseCommandLine(argc, argv, options, message)) {
    case plugin::Parsed::kHelp:
      writeLine(plugin::helpText());
      return plugin::kUnknown;
    case plugin::Parsed::kVersion:
      writeLine(plugin::versionLine());
      return plugin::kUnknown;
    case plugin::Parsed::kBadUsage:
      writeLine(plugin::formatUsageError(message));
      return plugin::kUnknown;
    case plugin::Parsed::kRun:
      break;
  }
  const std::string whoisServer = options.hostname + std::string(zentu::kPortSuffix);

  zentu::Outcome outcome = zentu::probe(whoisServer, plugin::limitsFor(options));
  const plugin::Status status = plugin::judge(outcome, options);
  writeLine(plugin::formatLine(outcome, whoisServer, options, status));
  outcome.connection.close();
  return status;
}
