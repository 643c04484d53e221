// Opening one TCP connection to the server by a deadline, racing attempts across its addresses.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "deadline.h"
#include "fd.h"
#include "probe.h"
#include "resolve.h"

namespace zentu {

// What the connect step leaves: the open connection, or why there is none; the addresses tried
// in the order they started, when they are listed; and the moment the first one started (left
// as it was when none did).
struct Connection {
  Fd fd;
  std::string failure;
  std::vector<Tried> tried;
  Clock::time_point firstAttempt{};
  bool attempted = false;  // whether any address was tried: a failure without is the lookup's
};

// Tries the addresses as the resolution hands them out, starting the next attempt attemptDelay
// after the previous one (at once when one fails, sooner when the addresses waiting would not
// all get a try before the deadline) until one connects; the others are closed. An unspecified
// address (0.0.0.0, ::) would reach the local machine: it counts as an attempt that failed.
// With listAttempts, each attempt is added to out.tried.
bool connectFirst(Resolution& resolution, const Deadline& deadline,
                  std::chrono::milliseconds attemptDelay, bool listAttempts, Connection& out);

// The whole connect step: address rule, resolution (over the request's family alone, when
// AF_INET or AF_INET6) and connecting under one deadline, then keep-alive on the connection.
// True when out holds the connection.
bool connectTo(const std::string& whoisServer, const Deadline& deadline,
               std::chrono::milliseconds attemptDelay, const Request& request, Connection& out);

}  // namespace zentu
