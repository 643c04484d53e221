// Start-up steps shared by zentu-whois and check_zentu_whois.
#include "startup.h"

#include <fcntl.h>
#include <unistd.h>

namespace zentu {

void keepStandardDescriptorsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    if (open("/dev/null", O_RDWR) < 0 && open("/", O_PATH) < 0) return;
  }
}

}  // namespace zentu
