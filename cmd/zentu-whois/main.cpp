// zentu-whois: probes one whois server and reports the verdict as metrics, a log record and the
// exit status.
#include <argonel>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "check.h"
#include "constants.h"

namespace {

// A scheduler may start the check with standard output or error closed. The connection would
// then take that descriptor, and the metric lines or the log record would go to the server.
void keepStandardDescriptorsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0) return;
  }
}

}  // namespace

int main() {
  keepStandardDescriptorsTaken();
  // A collector that closed its end of a pipe must not change the exit status.
  std::signal(SIGPIPE, SIG_IGN);

  argonel::Alias(std::string(zentu::kServerShort), std::string(zentu::kServerLong),
                 std::string(zentu::kServerDescription));
  argonel::ParseCommandLine();
  const std::string whoisServer =
      argonel::GetString(std::string(zentu::kServerLong)) + std::string(zentu::kPortSuffix);

  return zentu::runCheck(whoisServer, zentu::Limits{});
}
