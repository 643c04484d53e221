// The host:port rule: split at the last colon, an IPv6 host in square brackets.
#include "host_port.h"

#include <charconv>

namespace zentu {

// Cuts an address into host and port text, writing out only once every check has passed; the
// port's content goes unchecked, so "host:" gives an empty port. Two independent helpers test for
// a trailing numeric port and convert port text to a number.
bool splitHostPort(std::string_view address, HostPort& out, std::string& failure,
                   bool portOptional) {
  const bool bracketedAlone = address.starts_with('[') && address.ends_with(']');
  // "[::1]" without a port must skip the search: its last colon lies inside the brackets and would
  // cut it into "[:" and "1]".
  const std::size_t colon =
      portOptional && bracketedAlone ? std::string_view::npos : address.rfind(':');
  if (colon == std::string_view::npos && !portOptional) {
    failure = "invalid address: no port";
    return false;
  }
  std::string_view host = address.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host.find_first_of("[]") != std::string_view::npos) {
    failure = "invalid address: misplaced square bracket";
    return false;
  }
  if (!bracketed && host.find(':') != std::string_view::npos) {
    failure =
        "invalid address: a host with a colon must be enclosed in square brackets, as in [::1]";
    return false;
  }
  out.host = host;
  out.port = colon == std::string_view::npos ? "" : address.substr(colon + 1);
  return true;
}

bool endsInPort(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view after = host.substr(colon + 1);
  const bool digits =
      !after.empty() && after.find_first_not_of("0123456789") == std::string_view::npos;
  // After a leading bracket the colon must directly follow "]": "[::1]:43" passes, "[::1" does
  // not. Unbracketed "::1" passes too.
  return digits && (!host.starts_with('[') || (colon > 0 && host[colon - 1] == ']'));
}

bool portNumber(std::string_view text, unsigned& port) {
  const char* end = text.data() + text.size();
  unsigned value = 0;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Signs, spaces, trailing characters and overflow all fail, leaving port untouched; 0 is
  // accepted.
  if (text.empty() || error != std::errc() || stop != end || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace zentu
