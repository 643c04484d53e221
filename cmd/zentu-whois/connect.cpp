// Name resolution held to a deadline, and connection attempts staggered across a host's addresses.
#include "connect.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "constants.h"

namespace zentu {
namespace {

using std::chrono::milliseconds;

addrinfo tcpHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  return hints;
}

// One lookup, shared between the waiting check and the thread that runs the resolver. A lookup
// abandoned at the deadline stays with its thread, which the process's exit ends.
struct Lookup {
  std::string host;
  std::string port;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  int systemError = 0;  // errno, for EAI_SYSTEM
  addrinfo* result = nullptr;
};

void runLookup(const std::shared_ptr<Lookup>& lookup) {
  const addrinfo hints = tcpHints(0);
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &result);
  const int systemError = errno;
  const std::lock_guard lock(lookup->mutex);
  if (lookup->abandoned) {
    if (rc == 0) freeaddrinfo(result);
    return;
  }
  lookup->rc = rc;
  lookup->systemError = systemError;
  lookup->result = result;
  lookup->done = true;
  lookup->finished.notify_one();
}

// The system resolver has no time limit of its own: run it in a thread and stop waiting at the
// deadline.
bool lookUpName(const HostPort& where, const Deadline& deadline, AddrList& out,
                std::string& failure) {
  auto lookup = std::make_shared<Lookup>();
  lookup->host = where.host;
  lookup->port = where.port;
  std::thread resolver;
  try {
    resolver = std::thread(runLookup, lookup);
  } catch (const std::system_error& error) {  // no thread to be had: report, do not abort
    failure = "lookup " + where.host + ": cannot start the resolver: " + error.what();
    return false;
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline.at, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    resolver.detach();
    failure = "lookup " + where.host + ": no answer within the " + deadline.describe() + " limit";
    return false;
  }
  lock.unlock();
  resolver.join();
  if (lookup->rc != 0) {
    failure =
        "lookup " + where.host + ": " +
        (lookup->rc == EAI_SYSTEM ? std::strerror(lookup->systemError) : gai_strerror(lookup->rc));
    return false;
  }
  out.reset(lookup->result);
  return true;
}

struct Attempt {
  Fd socket;
  const addrinfo* address = nullptr;
  std::string label() const { return describeAddress(address->ai_addr, address->ai_addrlen); }
};

// Starts a non-blocking connect; false with the error when it fails at once.
bool startAttempt(const addrinfo* address, Attempt& attempt, bool& connected, std::string& error) {
  attempt.address = address;
  attempt.socket =
      Fd(socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                address->ai_protocol));
  if (!attempt.socket.valid()) {
    error = "socket for " + attempt.label() + ": " + std::strerror(errno);
    return false;
  }
  int rc;
  do {
    rc = connect(attempt.socket.get(), address->ai_addr, address->ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  connected = rc == 0;
  if (rc == 0 || errno == EINPROGRESS) return true;
  error = "connect to " + attempt.label() + ": " + std::strerror(errno);
  return false;
}

// The outcome of a finished attempt: 0 when connected, else the socket's error.
int attemptError(const Attempt& attempt) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(attempt.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void appendError(std::string& failure, const std::string& error) {
  if (!failure.empty()) failure += "; ";
  failure += error;
}

// Waits until an attempt finishes or until passes. A connected socket moves to out (true);
// failed attempts are reported in failure and dropped, and oneFailed says so.
bool awaitAttempts(std::vector<Attempt>& pending, const Deadline& until, Fd& out,
                   std::string& failure, bool& oneFailed) {
  std::vector<pollfd> polled;
  for (const Attempt& attempt : pending) polled.push_back({attempt.socket.get(), POLLOUT, 0});
  if (poll(polled.data(), polled.size(), until.millisecondsLeft()) < 0) return false;
  // When several finish at once, the earliest in the resolver's order wins.
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].revents == 0) continue;
    const int error = attemptError(pending[i]);
    if (error == 0) {
      out = std::move(pending[i].socket);
      return true;  // the other attempts close as pending goes out of scope
    }
    appendError(failure, "connect to " + pending[i].label() + ": " + std::strerror(error));
    pending[i].socket.close();
    oneFailed = true;
  }
  std::erase_if(pending, [](const Attempt& attempt) { return !attempt.socket.valid(); });
  return false;
}

void setKeepAlive(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
             sizeof kKeepAliveIntervalSeconds);
}

}  // namespace

std::string describeAddress(const sockaddr* address, socklen_t length) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in4->sin_port));
  }
  return "address of family " + std::to_string(address->sa_family);
}

bool resolveHost(const HostPort& where, const Deadline& deadline, AddrList& out,
                 std::string& failure) {
  // Literal addresses, and the empty host (the local machine), need no lookup.
  const addrinfo hints = tcpHints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(where.host.empty() ? nullptr : where.host.c_str(), where.port.c_str(),
                             &hints, &list);
  if (rc == 0) {
    out.reset(list);
    return true;
  }
  if (rc != EAI_NONAME) {
    failure = "lookup " + where.host + ": " + gai_strerror(rc);
    return false;
  }
  return lookUpName(where, deadline, out, failure);
}

bool connectFirst(const addrinfo* addresses, const Deadline& deadline, milliseconds attemptDelay,
                  Fd& out, std::string& failure) {
  std::vector<Attempt> pending;
  const addrinfo* next = addresses;
  Clock::time_point nextStart = Clock::now();
  failure.clear();
  while (Clock::now() < deadline.at) {
    if (next != nullptr && (pending.empty() || Clock::now() >= nextStart)) {
      Attempt attempt;
      bool connected = false;
      std::string error;
      const bool started = startAttempt(next, attempt, connected, error);
      next = next->ai_next;
      if (connected) {
        out = std::move(attempt.socket);
        return true;
      }
      if (!started) {
        appendError(failure, error);
        nextStart = Clock::now();  // the next address at once
        continue;
      }
      pending.push_back(std::move(attempt));
      nextStart = Clock::now() + attemptDelay;
    }
    if (pending.empty()) break;  // every address failed

    const Deadline until = next != nullptr && nextStart < deadline.at
                               ? Deadline{nextStart, attemptDelay}
                               : deadline;  // the next attempt's start, or the end
    bool oneFailed = false;
    if (awaitAttempts(pending, until, out, failure, oneFailed)) return true;
    if (oneFailed) nextStart = Clock::now();  // a failure starts the next address at once
  }
  for (const Attempt& attempt : pending)
    appendError(failure, "connect to " + attempt.label() + ": no answer within the " +
                             deadline.describe() + " limit");
  if (next != nullptr)
    appendError(failure,
                "limit of " + deadline.describe() + " reached before trying every address");
  return false;
}

bool connectTo(const std::string& whoisServer, const Deadline& deadline, milliseconds attemptDelay,
               Fd& out, std::string& failure) {
  HostPort where;
  AddrList addresses;
  if (!splitHostPort(whoisServer, where, failure) ||
      !resolveHost(where, deadline, addresses, failure) ||
      !connectFirst(addresses.get(), deadline, attemptDelay, out, failure))
    return false;
  setKeepAlive(out.get());
  return true;
}

}  // namespace zentu
