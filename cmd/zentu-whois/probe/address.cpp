// Splits the server address into host and port by the address rule.
#include "address.h"

#include "constants.h"

namespace zentu {

// The suffix is appended even when the server already names a port, and splitting then cuts at the
// last colon, so that earlier port stays in the host and is refused.
std::string whoisAddress(std::string_view server) {
  std::string address(server);
  address += kPortSuffix;
  return address;
}

bool splitHostPort(const std::string& address, HostPort& out, std::string& failure) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    failure = "invalid address: no port";
    return false;
  }
  std::string host = address.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // "[::1]:43" has become "::1" by now, while "[::1]:43:43" leaves "[::1]:43", which does not end
  // in a bracket and fails here.
  if (host.find_first_of("[]") != std::string::npos) {
    failure = "invalid address: misplaced square bracket";
    return false;
  }
  if (!bracketed && host.find(':') != std::string::npos) {
    failure =
        "invalid address: a host with a colon must be enclosed in square brackets, as in [::1]";
    return false;
  }
  // Written only after every check, so a failure leaves out untouched.
  out.host = std::move(host);
  out.port = address.substr(colon + 1);
  return true;
}

}  // namespace zentu
