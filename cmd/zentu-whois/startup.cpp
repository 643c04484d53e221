// Start-up steps shared by zentu-whois and check_zentu_whois.
#include "startup.h"

#include <ctime>

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

namespace zentu {

void keepStandardDescriptorsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    if (open("/dev/null", O_RDWR) < 0 && open("/", O_PATH) < 0) return;
  }
}

void prepareForTheProbe() {
  tzset();
  // Looking up the protocol in the local protocols file sets the name service up and leaves
  // nothing behind.
  getprotobyname("tcp");
}

}  // namespace zentu
