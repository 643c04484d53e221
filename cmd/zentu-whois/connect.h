// Resolving the server's host and opening one TCP connection to it by a deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <netdb.h>

#include "address.h"
#include "deadline.h"
#include "fd.h"

namespace zentu {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// The host's TCP addresses in the resolver's order, looked up through the system resolver and
// abandoned at the deadline.
bool resolveHost(const HostPort& where, const Deadline& deadline, AddrList& out,
                 std::string& failure);

// Tries the addresses in order, starting the next attempt attemptDelay after the previous one
// (at once when one fails) until one connects; the others are closed.
bool connectFirst(const addrinfo* addresses, const Deadline& deadline,
                  std::chrono::milliseconds attemptDelay, Fd& out, std::string& failure);

// The whole connect step: address rule, resolution and connecting under one deadline, then
// keep-alive on the connection.
bool connectTo(const std::string& whoisServer, const Deadline& deadline,
               std::chrono::milliseconds attemptDelay, Fd& out, std::string& failure);

// An address as "127.0.0.1:43" or "[::1]:43".
std::string describeAddress(const sockaddr* address, socklen_t length);

}  // namespace zentu
