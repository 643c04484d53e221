// The address rule: the port appended, the locale to read the name in, host and port split.
#include "address.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>

#include <langinfo.h>

namespace zentu {
namespace {

void readNameInTheLocale(std::string_view server) {
  if (std::none_of(server.begin(), server.end(), [](unsigned char c) { return c >= 0x80; })) return;
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

std::string whoisAddress(std::string_view server, unsigned port) {
  std::string address(server);
  address += ':';
  address += std::to_string(port);
  return address;
}

std::string serverAddress(std::string_view server, unsigned port) {
  std::string address = whoisAddress(server, port);
  readNameInTheLocale(address);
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
  if (host.find_first_of("[]") != std::string::npos) {
    failure = "invalid address: misplaced square bracket";
    return false;
  }
  if (!bracketed && host.find(':') != std::string::npos) {
    failure =
        "invalid address: a host with a colon must be enclosed in square brackets, as in [::1]";
    return false;
  }
  out.host = std::move(host);
  out.port = address.substr(colon + 1);
  return true;
}

}  // namespace zentu
