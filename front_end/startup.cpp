// The start-up step shared by zentu-whois and check_zentu_whois.
#include "startup.h"

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zentu {
namespace {

void keepStandardDescriptorsTaken() {
  // One poll tells which of the three are closed (POLLNVAL); each open then takes the lowest
  // free number, which is the next closed one.
  pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (poll(standard, 3, 0) < 0) return;
  for (const pollfd& each : standard) {
    if ((each.revents & POLLNVAL) == 0) continue;
    if (open("/dev/null", O_RDWR) < 0 && open("/", O_PATH) < 0) return;
  }
}

}  // namespace

void startUp() {
  keepStandardDescriptorsTaken();
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace zentu
