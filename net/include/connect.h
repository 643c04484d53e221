// Opening one TCP connection to a host:port by a deadline, racing attempts across its addresses
// (RFC 8305): the face of the connect race that the probe and the Carbon sender share.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "deadline.h"
#include "fd.h"

namespace zentu {

// One address tried, for a front end that lists the attempts: its address, how it ended
// ("connected", or why not), how long it took, and from the probe's start when the address
// became known and when its attempt began and ended.
struct Tried {
  std::string address{};  // "127.0.0.1:43"
  std::string result{};
  std::chrono::microseconds took{0};
  std::chrono::microseconds known{0};
  std::chrono::microseconds began{0};
  std::chrono::microseconds ended{0};
};

// How long an attempt has before the next address is tried too: RFC 8305's recommendation.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// What a connection needs besides its address and deadline: one address family only (AF_INET
// or AF_INET6; AF_UNSPEC for both), and whether the attempts are listed.
struct ConnectRequest {
  int family = AF_UNSPEC;
  bool listAttempts = false;
};

// What the connect step leaves: the open connection and the address it went to, or why there is
// none; the addresses tried in the order they started, when they are listed; and the moment the
// address that connected became known. start, the caller's, is what the listed moments count
// from.
struct Connection {
  Fd fd;
  std::string address;  // "127.0.0.1:43", "[::1]:2003": the attempt that connected
  std::string failure;
  std::vector<Tried> tried;
  Clock::time_point start = Clock::now();
  Clock::time_point resolved{};
  bool attempted = false;  // whether any address was tried: a failure without is the lookup's
};

// The whole connect step: the host:port rule, resolution (over the request's family alone, when
// AF_INET or AF_INET6) and connecting under one deadline, then keep-alive on the connection.
// Tries the addresses as the resolution hands them out, starting the next attempt attemptDelay
// after the previous one (at once when one fails, sooner when the addresses waiting would not
// all get a try before the deadline) until one connects; the others are closed. An unspecified
// address (0.0.0.0, ::) would reach the local machine: it counts as an attempt that failed.
// True when out holds the connection.
bool connectTo(const std::string& address, const Deadline& deadline,
               std::chrono::milliseconds attemptDelay, const ConnectRequest& request,
               Connection& out);

}  // namespace zentu
