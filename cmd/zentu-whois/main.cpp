// zentu-whois: probes one whois server and reports the verdict as metrics, a log record and the
// exit status.
#include <argonel>
#include <csignal>
#include <string>

#include "check.h"
#include "constants.h"

int main() {
  // A collector that closed its end of a pipe must not change the exit status.
  std::signal(SIGPIPE, SIG_IGN);

  argonel::Alias(std::string(zentu::kServerShort), std::string(zentu::kServerLong),
                 std::string(zentu::kServerDescription));
  argonel::ParseCommandLine();
  const std::string whoisServer =
      argonel::GetString(std::string(zentu::kServerLong)) + std::string(zentu::kPortSuffix);

  return zentu::runCheck(whoisServer, zentu::Limits{});
}
