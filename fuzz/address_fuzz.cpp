// Fuzzes the host:port rule: any text either fails with a reason or splits into host and port.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  zentu::HostPort parts;
  std::string failure;
  if (!zentu::splitHostPort(address, parts, failure)) {
    if (failure.empty()) __builtin_trap();  // the failure record needs a reason
    return 0;
  }
  // A split is the address taken apart at its last colon, brackets removed from the host.
  if (parts.host.find_first_of("[]") != std::string::npos) __builtin_trap();
  if (parts.port.find(':') != std::string::npos) __builtin_trap();
  const std::string plain = parts.host + ":" + parts.port;
  const std::string bracketed = "[" + parts.host + "]:" + parts.port;
  const bool hostHasColon = parts.host.find(':') != std::string::npos;
  if (address != bracketed && (hostHasColon || address != plain)) __builtin_trap();
  return 0;
}
