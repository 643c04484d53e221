// The address rule: how the server text plus ":43" splits into a host to resolve and a port.
#pragma once

#include <string>
#include <string_view>

namespace zentu {

// The address a probe connects to: the server text as given, followed by ":43". No brackets
// are added and no port already in the text is removed.
std::string whoisAddress(std::string_view server);

struct HostPort {
  std::string host;  // brackets removed; empty means the local machine
  std::string port;
};

// Splits address at its last colon. A host with a colon must be enclosed whole in square
// brackets; any other colon or bracket makes the address invalid. On failure, says why.
bool splitHostPort(const std::string& address, HostPort& out, std::string& failure);

}  // namespace zentu
