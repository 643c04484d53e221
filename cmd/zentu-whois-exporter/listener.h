// The socket the exporter listens on: the one systemd passes, or its own bound to ADDR.
#pragma once

#include <string>

#include "fd.h"

namespace zentu {

// The listener systemd passed (sd_listen_fds), or one bound to the address HOST:PORT or
// [IPV6]:PORT (an empty HOST: every address), and in where which of them, as the log says it.
// On failure an invalid Fd and why.
Fd openListener(const std::string& address, std::string& where, std::string& why);

}  // namespace zentu
