// The CARBON text, and the delivery: the probe's connect race, one write, then an orderly end.
#include "carbon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "host_port.h"
#include "printable.h"
#include "reach.h"

namespace zentu {
namespace {

constexpr const char* kCarbonForms = "CARBON must be NAME, NAME:PORT, [IPV6] or [IPV6]:PORT, not '";

// Writes all of lines, normally in one send; a receive window that is full waits by deadline.
bool writeAll(int fd, std::string_view lines, const Deadline& deadline, std::string& why) {
  std::size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = send(fd, lines.data() + done, lines.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      why = std::strerror(errno);
      return false;
    }
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, deadline.millisecondsLeft()) == 0) {
      why = "the lines were not taken within the " + deadline.describe() + " limit";
      return false;
    }
  }
  return true;
}

constexpr const char* kClosedFirst = "the connection was closed before the lines were read";

// Whether Carbon has ended its side of the connection before it acknowledged the end of ours:
// its FIN reached us while ours was still unsent or unanswered (CLOSE_WAIT, LAST_ACK, CLOSING).
// carbon-cache reads to our end before it closes, so its FIN always answers ours; an end that
// came first cannot mean the lines were read, and a Carbon that never reads them discards them
// with a reset once it closes, when nobody is listening any more.
bool endedFirst(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_LAST_ACK ||
         info.tcpi_state == TCP_CLOSING;
}

// Closes the write side. A reset that came after the write leaves nothing to shut down
// (ENOTCONN); the reset is the reason then. An end of Carbon's that is already there did not
// wait for ours.
bool endWriting(int fd, std::string& why) {
  if (endedFirst(fd)) {
    why = kClosedFirst;
    return false;
  }
  if (shutdown(fd, SHUT_WR) == 0) return true;
  int error = errno;
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) error = pending;
  why = std::strerror(error);
  return false;
}

// After the write side is closed: true at Carbon's own close in answer to ours, or when grace
// passes without a reset; whatever Carbon sends meanwhile is read and dropped.
bool awaitEnd(int fd, const Deadline& deadline, std::chrono::milliseconds grace, std::string& why) {
  const Clock::time_point graceEnd = Clock::now() + grace;
  const Clock::time_point end = std::min(graceEnd, deadline.at);
  char dropped[512];
  while (Clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, millisecondsUntil(end)) <= 0) continue;
    const ssize_t n = recv(fd, dropped, sizeof dropped, 0);
    if (n == 0 && !endedFirst(fd)) return true;
    if (n == 0) {
      why = kClosedFirst;
      return false;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      why = std::strerror(errno);
      return false;
    }
  }
  if (graceEnd <= deadline.at) return true;
  why = "the connection did not end within the " + deadline.describe() + " limit";
  return false;
}

}  // namespace

std::string CarbonAddress::address() const {
  const std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return text + ":" + std::to_string(port);
}

bool parseCarbon(std::string_view text, CarbonAddress& out, std::string& failure) {
  HostPort where;
  std::string unused;
  const bool split = splitHostPort(text, where, unused, true);
  const std::string& port = where.port;
  const bool digits = !port.empty() && port.size() <= 5 && allDigits(port);
  if (!split || where.host.empty() || where.host.find('/') != std::string::npos ||
      (!port.empty() && !digits) || (port.empty() && text.ends_with(':'))) {
    failure = kCarbonForms + std::string(text) + "'";
    return false;
  }
  unsigned number = kCarbonPort;
  if (!port.empty() && (!portNumber(port, number) || number < 1)) {
    failure = "CARBON's port must be 1 to 65535, not " + port;
    return false;
  }
  out = {std::move(where.host), number};
  return true;
}

bool sendToCarbon(const CarbonAddress& carbon, std::string_view lines, const Deadline& deadline,
                  std::string& failure, std::chrono::milliseconds grace) {
  const std::string given = carbon.address();
  Reached connection;
  bool sent = reach(given, deadline, connection);
  std::string& why = connection.failure;
  const std::string at = sent ? connection.address : given;
  sent = sent && writeAll(connection.fd.get(), lines, deadline, why);
  sent = sent && endWriting(connection.fd.get(), why);
  sent = sent && awaitEnd(connection.fd.get(), deadline, grace, why);
  if (!sent) failure = "could not send the metrics to Carbon at " + at + ": " + why;
  return sent;
}

}  // namespace zentu
