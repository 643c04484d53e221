// Reaching a listener other than a whois server (Carbon, say) the way the probe reaches one:
// every address of the name, raced, under one deadline.
#pragma once

#include <string>

#include "deadline.h"
#include "fd.h"

namespace zentu {

// The connection made, and the address it went to; or why there is none.
struct Reached {
  Fd fd;
  std::string address;  // "127.0.0.1:2003", "[::1]:2003": the attempt that connected
  std::string failure;  // worded as the probe words a connect failure
};

// Connects to address (HOST:PORT, an IPv6 host in square brackets) by the deadline, over both
// address families, as the probe connects to a whois server. True when out holds the connection.
bool reach(const std::string& address, const Deadline& deadline, Reached& out);

}  // namespace zentu
