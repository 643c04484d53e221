// The connect race for a caller that sends rather than asks.
#include "reach.h"

#include "connect.h"

namespace zentu {

bool reach(const std::string& address, const Deadline& deadline, Reached& out) {
  Connection connection;
  const bool connected = connectTo(address, deadline, kAttemptDelay, {}, connection);
  out.fd = std::move(connection.fd);
  out.failure = std::move(connection.failure);
  out.address = connected ? connection.address : address;
  return connected;
}

}  // namespace zentu
