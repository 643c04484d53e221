// Opening one TCP connection to the server by a deadline, racing attempts across its addresses.
#pragma once

#include <chrono>
#include <string>

#include <sys/socket.h>

#include "deadline.h"
#include "fd.h"
#include "resolve.h"

namespace zentu {

// Tries the addresses as the resolution hands them out, starting the next attempt attemptDelay
// after the previous one (at once when one fails, sooner when the addresses waiting would not
// all get a try before the deadline) until one connects; the others are closed.
bool connectFirst(Resolution& resolution, const Deadline& deadline,
                  std::chrono::milliseconds attemptDelay, Fd& out, std::string& failure);

// The whole connect step: address rule, resolution and connecting under one deadline, then
// keep-alive on the connection.
bool connectTo(const std::string& whoisServer, const Deadline& deadline,
               std::chrono::milliseconds attemptDelay, Fd& out, std::string& failure);

// An address as "127.0.0.1:43" or "[::1]:43".
std::string describeAddress(const sockaddr* address, socklen_t length);

}  // namespace zentu
