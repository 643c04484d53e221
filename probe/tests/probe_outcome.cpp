// The probe's tests' driver: probes the server text given, as a front end would, and prints the
// outcome's row, response time and failure on one line, so that a test can run the probe under
// limits and in an environment of its own, in a process of its own.
#include <cerrno>
#include <string>

#include <unistd.h>

#include "address.h"
#include "probe.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 64;
  const std::string whoisServer = zentu::serverAddress(argv[1]);
  const zentu::Outcome outcome = zentu::probe(whoisServer, zentu::Limits{});
  const std::string line = std::to_string(static_cast<int>(outcome.row)) + " " +
                           std::to_string(outcome.responseMicroseconds) + " " + outcome.failure +
                           "\n";
  while (write(STDOUT_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  return 0;
}
