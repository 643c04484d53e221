// The probe's connect step for a caller that sends rather than asks.
#include "reach.h"

#include "connect.h"
#include "constants.h"
#include "probe.h"

namespace zentu {

bool reach(const std::string& address, const Deadline& deadline, Reached& out) {
  Connection connection;
  const Request request{.listAttempts = true};
  const bool connected = connectTo(address, deadline, Limits{}.attemptDelay, request, connection);
  out.fd = std::move(connection.fd);
  out.failure = std::move(connection.failure);
  out.address = address;
  for (const Tried& attempt : connection.tried)
    if (attempt.result == "connected") out.address = attempt.address;
  return connected;
}

}  // namespace zentu
