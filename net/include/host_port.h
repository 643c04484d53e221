// The one host:port rule, for a whois server's address and Carbon's alike.
#pragma once

#include <string>
#include <string_view>

namespace zentu {

struct HostPort {
  std::string host;  // brackets removed; empty means the local machine
  std::string port;  // as written; empty when an optional port was not given
};

// Splits address at its last colon. A host with a colon must be enclosed whole in square
// brackets; any other colon or bracket makes the address invalid. With portOptional, an address
// without a port (a name without a colon, or a bracketed host alone) is the host, its port
// empty. On failure, says why.
bool splitHostPort(std::string_view address, HostPort& out, std::string& failure,
                   bool portOptional = false);

// Whether a host text already carries a port: digits after its last colon, that colon outside
// square brackets ("127.0.0.2:43", "[::1]:43"; not "[::1]" nor "[::43").
bool endsInPort(std::string_view host);

// A TCP port number written in decimal digits alone, 0 to 65535.
bool portNumber(std::string_view text, unsigned& port);

}  // namespace zentu
