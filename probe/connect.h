// Opening one TCP connection to the server by a deadline, racing attempts across its addresses.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "deadline.h"
#include "fd.h"
#include "probe.h"
#include "resolve.h"

namespace zentu {

// Tries the addresses as the resolution hands them out, starting the next attempt attemptDelay
// after the previous one (at once when one fails, sooner when the addresses waiting would not
// all get a try before the deadline) until one connects; the others are closed. An unspecified
// address (0.0.0.0, ::) would reach the local machine: it counts as an attempt that failed.
// Each attempt is added to tried, when given, in the order they started; firstAttempt, when
// given, gets the moment the first one started.
bool connectFirst(Resolution& resolution, const Deadline& deadline,
                  std::chrono::milliseconds attemptDelay, Fd& out, std::string& failure,
                  std::vector<Tried>* tried = nullptr, Clock::time_point* firstAttempt = nullptr);

// The whole connect step: address rule, resolution (over family alone, when AF_INET or
// AF_INET6) and connecting under one deadline, then keep-alive on the connection.
bool connectTo(const std::string& whoisServer, const Deadline& deadline,
               std::chrono::milliseconds attemptDelay, Fd& out, std::string& failure,
               int family = AF_UNSPEC, std::vector<Tried>* tried = nullptr,
               Clock::time_point* firstAttempt = nullptr);

}  // namespace zentu
