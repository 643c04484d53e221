// Connection attempts raced across a host's addresses as its lookups deliver them, in one poll
// loop.
#include "connect.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include "resolve.h"
#include "schedule.h"
#include "tuning.h"

namespace zentu {
namespace {

using std::chrono::milliseconds;

// An address as "127.0.0.1:43" or "[::1]:43".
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

// How many failed attempts a failure description names one by one.
constexpr std::size_t kFailuresInFull = 3;

struct Attempt {
  Fd socket;
  Endpoint endpoint;
  Clock::time_point started;
  std::size_t tried = 0;  // its entry in the list of attempts, if one is kept
  std::string label() const { return describeAddress(endpoint.address(), endpoint.length); }
};

// The failed attempts: the first few in full, the rest counted by reason, so that the record
// stays short whatever the number of addresses.
class Failures {
 public:
  void add(const char* what, const Attempt& attempt, const std::string& reason) {
    if (count_++ == 0) firstReason_ = reason;
    if (full_.size() < kFailuresInFull) {
      full_.push_back(std::string(what) + " " + attempt.label() + ": " + reason);
      return;
    }
    auto group = std::find_if(more_.begin(), more_.end(),
                              [&](const auto& entry) { return entry.first == reason; });
    if (group == more_.end()) group = more_.insert(more_.end(), {reason, 0});
    ++group->second;
  }

  std::size_t count() const { return count_; }
  const std::string& firstReason() const { return firstReason_; }

  std::string describe() const {
    std::string text;
    for (const std::string& one : full_) append(text, one);
    const std::size_t more = count_ - full_.size();
    if (more == 0) return text;
    std::string rest =
        "and " + std::to_string(more) + (more == 1 ? " more address: " : " more addresses: ");
    for (std::size_t i = 0; i < more_.size(); ++i) {
      if (i > 0) rest += ", ";
      rest += more_[i].first;
      if (more_.size() > 1) rest += " (" + std::to_string(more_[i].second) + ")";
    }
    append(text, rest);
    return text;
  }

  static void append(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += "; ";
    text += part;
  }

 private:
  std::size_t count_ = 0;
  std::string firstReason_;
  std::vector<std::string> full_;
  std::vector<std::pair<std::string, std::size_t>> more_;  // reason, how many
};

// The state of one connect: the resolution still delivering, the attempts in flight, when the
// next may start, and what has failed.
struct Race {
  Race(Resolution& resolution, const Deadline& deadline, milliseconds attemptDelay,
       Clock::time_point origin, std::vector<Tried>* tried)
      : resolution(resolution),
        deadline(deadline),
        schedule(deadline.at, attemptDelay),
        origin(origin),
        tried(tried) {}

  Resolution& resolution;
  const Deadline& deadline;
  Schedule schedule;
  Clock::time_point origin;   // the probe's start, from which the listed moments count
  std::vector<Tried>* tried;  // the attempts listed for the front end, or none
  std::vector<Attempt> pending;
  std::vector<pollfd> polled;  // kept between waits, so that it is allocated once
  Failures failures;
  Clock::time_point now = Clock::now();  // read once per turn of the loop
  bool attempted = false;
};

std::chrono::microseconds since(Clock::time_point from, Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at - from);
}

// Notes how an attempt ended, in the list of attempts when one is kept.
void settle(Race& race, const Attempt& attempt, const std::string& result) {
  if (race.tried == nullptr) return;
  Tried& entry = (*race.tried)[attempt.tried];
  entry.result = result;
  entry.took = since(attempt.started, race.now);
  entry.ended = since(race.origin, race.now);
}

// A failed attempt, in the failure description and in the list of attempts.
void fail(Race& race, const char* what, const Attempt& attempt, const std::string& reason) {
  race.failures.add(what, attempt, reason);
  settle(race, attempt, reason);
}

// An address that stands for "any" (0.0.0.0, ::, ::ffff:0.0.0.0) connects to the local
// machine, never to a server; says so in why. The address is written out only then.
bool unspecified(const Endpoint& endpoint, std::string& why) {
  const sockaddr* address = endpoint.address();
  const void* host = nullptr;
  if (address->sa_family == AF_INET) {
    const in_addr& in4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    if (in4.s_addr == htonl(INADDR_ANY)) host = &in4;
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const in6_addr mappedAny = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}}};
    if (IN6_IS_ADDR_UNSPECIFIED(&in6) || std::memcmp(&in6, &mappedAny, sizeof in6) == 0)
      host = &in6;
  }
  if (host == nullptr) return false;
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(address->sa_family, host, text, sizeof text);
  why = std::string(text) + " is not a server address";
  return true;
}

// A host the resolver would take as no name at all ("*" to glibc's getaddrinfo), which stands
// for the local machine's addresses like an unspecified one; says so in why.
bool wildcard(const HostPort& where, std::string& why) {
  if (where.host != "*") return false;
  why = where.host + " is not a server address";
  return true;
}

// A non-blocking TCP socket for the endpoint. When descriptors run out, the oldest attempt in
// flight gives up its descriptor, so that every address still gets its try.
Fd openSocket(const Endpoint& endpoint, Race& race) {
  for (;;) {
    Fd fd(socket(endpoint.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    const int error = errno;
    if (fd.valid() || (error != EMFILE && error != ENFILE) || race.pending.empty()) return fd;
    fail(race, "connect to", race.pending.front(),
         std::string("given up for a later address: ") + std::strerror(error));
    race.pending.erase(race.pending.begin());
    errno = error;
  }
}

// Starts a non-blocking connect to the endpoint; true when it connected at once. An attempt
// that fails here leaves the next start as it was: this one started because no attempt was in
// flight or the next start had come, so the next address may start at once either way.
bool startAttempt(Race& race, const Endpoint& endpoint, Connection& out) {
  race.attempted = true;
  Attempt attempt{Fd(), endpoint, race.now};
  if (race.tried != nullptr) {
    attempt.tried = race.tried->size();
    race.tried->push_back({.address = attempt.label(),
                           .known = since(race.origin, endpoint.known),
                           .began = since(race.origin, race.now)});
  }
  std::string why;
  if (unspecified(endpoint, why)) {
    fail(race, "connect to", attempt, why);
    return false;
  }
  attempt.socket = openSocket(endpoint, race);
  if (!attempt.socket.valid()) {
    fail(race, "socket for", attempt, std::strerror(errno));
    return false;
  }
  int rc;
  do {
    rc = connect(attempt.socket.get(), endpoint.address(), endpoint.length);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    settle(race, attempt, "connected");
    out.fd = std::move(attempt.socket);
    out.address = attempt.label();
    return true;
  }
  if (errno != EINPROGRESS) {
    fail(race, "connect to", attempt, std::strerror(errno));
    return false;
  }
  race.pending.push_back(std::move(attempt));
  race.schedule.started(race.now, race.resolution.waiting());
  return false;
}

// The outcome of a finished attempt: 0 when connected, else the socket's error.
int attemptError(const Attempt& attempt) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(attempt.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Waits on the attempts in flight and the lookups together until something happens or wakeAt
// is reached. A connected socket moves to out (true), with its address and when that became
// known; failed attempts are recorded and dropped, and the next address may start at once.
bool awaitEvents(Race& race, Clock::time_point wakeAt, Connection& out) {
  std::vector<pollfd>& polled = race.polled;
  polled.clear();
  for (const Attempt& attempt : race.pending) polled.push_back({attempt.socket.get(), POLLOUT, 0});
  const int signal = race.resolution.signal();
  if (signal >= 0) polled.push_back({signal, POLLIN, 0});
  const int ready = poll(polled.data(), polled.size(), millisecondsUntil(wakeAt));
  race.now = Clock::now();
  if (ready <= 0) return false;
  if (signal >= 0 && polled.back().revents != 0) race.resolution.collect(race.now);
  // When several finish at once, the earliest started wins.
  for (std::size_t i = 0; i < race.pending.size(); ++i) {
    if (polled[i].revents == 0) continue;
    const int error = attemptError(race.pending[i]);
    if (error == 0) {
      settle(race, race.pending[i], "connected");
      for (const Attempt& other : race.pending)
        if (other.socket.valid() && &other != &race.pending[i])
          settle(race, other, "given up when another address connected");
      out.fd = std::move(race.pending[i].socket);
      out.address = race.pending[i].label();
      out.resolved = race.pending[i].endpoint.known;
      return true;  // the other attempts close with the race
    }
    fail(race, "connect to", race.pending[i], std::strerror(error));
    race.pending[i].socket.close();
    race.schedule.failed(race.now);
  }
  std::erase_if(race.pending, [](const Attempt& attempt) { return !attempt.socket.valid(); });
  return false;
}

// What the record says when no attempt connected. The attempts still waiting at the deadline
// end here. A host that is one literal address is named by the record already: its one
// failure is the reason alone.
std::string describeFailure(Race& race) {
  if (!race.attempted && race.resolution.waiting() == 0)
    return race.resolution.failure(race.deadline);
  for (const Attempt& attempt : race.pending)
    fail(race, "connect to", attempt,
         "no answer within the " + race.deadline.describe() + " limit");
  const Failures& failures = race.failures;
  if (race.resolution.literal() && failures.count() == 1) return failures.firstReason();
  std::string text = failures.describe();
  if (race.resolution.waiting() > 0)
    Failures::append(
        text, "limit of " + race.deadline.describe() + " reached before trying every address");
  Failures::append(text, race.resolution.unanswered(race.deadline));
  return text;
}

void setKeepAlive(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
             sizeof kKeepAliveIntervalSeconds);
}

// Tries the addresses as the resolution hands them out (connectTo's race); with listAttempts,
// each attempt is added to out.tried.
bool connectFirst(Resolution& resolution, const Deadline& deadline, milliseconds attemptDelay,
                  bool listAttempts, Connection& out) {
  Race race(resolution, deadline, attemptDelay, out.start, listAttempts ? &out.tried : nullptr);
  for (; race.now < deadline.at; race.now = Clock::now()) {
    Endpoint endpoint;
    if (race.schedule.due(race.now, !race.pending.empty()) && resolution.next(race.now, endpoint)) {
      if (!startAttempt(race, endpoint, out)) continue;
      out.resolved = endpoint.known;
      return true;
    }
    if (race.pending.empty() && resolution.outstanding() == 0 && resolution.waiting() == 0)
      break;  // every address has failed, or there was none
    const Clock::time_point wakeAt =
        race.schedule.wake(!race.pending.empty(), resolution.waiting(), resolution.readyAt());
    if (awaitEvents(race, wakeAt, out)) return true;
  }
  out.failure = describeFailure(race);
  out.attempted = race.attempted;
  return false;
}

}  // namespace

bool connectTo(const std::string& address, const Deadline& deadline, milliseconds attemptDelay,
               const ConnectRequest& request, Connection& out) {
  HostPort where;
  Resolution resolution;
  if (!splitHostPort(address, where, out.failure) || wildcard(where, out.failure) ||
      !resolution.start(where, request.family, out.failure) ||
      !connectFirst(resolution, deadline, attemptDelay, request.listAttempts, out))
    return false;
  setKeepAlive(out.fd.get());
  return true;
}

}  // namespace zentu
