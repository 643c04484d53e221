// Resolving the server's host and opening one TCP connection to it by a deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <netdb.h>

#include "address.h"
#include "fd.h"

namespace zentu {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// The host's TCP addresses in the resolver's order, looked up through the system resolver and
// abandoned at the deadline. limitText names the limit in the failure description.
bool resolveHost(const HostPort& where, Clock::time_point deadline, const std::string& limitText,
                 AddrList& out, std::string& failure);

// Tries the addresses in order, starting the next attempt attemptDelay after the previous one
// (at once when one fails) until one connects; the others are closed.
bool connectFirst(const addrinfo* addresses, Clock::time_point deadline,
                  std::chrono::milliseconds attemptDelay, const std::string& limitText, Fd& out,
                  std::string& failure);

// The whole connect step: address rule, resolution and connecting under one deadline, then
// keep-alive on the connection.
bool connectTo(const std::string& whoisServer, Clock::time_point deadline,
               std::chrono::milliseconds attemptDelay, const std::string& limitText, Fd& out,
               std::string& failure);

// "10 s" or "300 ms": how a limit reads in a failure description.
std::string describeLimit(std::chrono::milliseconds limit);

// An address as "127.0.0.1:43" or "[::1]:43".
std::string describeAddress(const sockaddr* address, socklen_t length);

}  // namespace zentu
