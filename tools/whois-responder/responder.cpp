// zentu-whois-responder: a loopback-only whois responder for demos, tests and benchmarks.
// Its usage is kUsage below, which --help prints.

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fd.h"

namespace {

using zentu::Fd;
using Clock = std::chrono::steady_clock;

// Listens on loopback sockets and serves clients one at a time in a single thread: accept, read
// the query, send the reply, close. The main function turns the options into addresses, a Reply
// and limits, opens the sockets, reports the port if asked, and then polls until the count or the
// lifetime is used up. Client sockets do not block; waitFor does the waiting, up to a deadline set
// when the client is accepted. Setup errors end the process through die, while a failed exchange
// with a client ends only that exchange.
constexpr std::chrono::seconds kPerConnection{10};
constexpr size_t kMaxQuery = 1024;
constexpr size_t kChunk = size_t{64} * 1024;
// Seven bytes long, which is why 7 is the smallest generated reply.
const std::string kMarkerLine = "alive\r\n";

constexpr const char* kUsage = R"(Usage: zentu-whois-responder [OPTION]...
A whois responder on loopback only, for demos, tests and trying a monitoring setup: it answers
each query with a reply that has (or, with -r, lacks) the line "alive".

  -l, --listen ADDR      listen on ADDR, an IPv4 or IPv6 loopback literal (127.0.0.0/8 or ::1);
                         repeatable; default 127.0.0.1 and, when the system has it, ::1
  -p, --port PORT        TCP port, default 43; 0 picks a free port (same port for every ADDR)
  -r, --reply TEXT       reply with TEXT exactly (no escapes: use the shell's $'...\r\n');
                         default "% zentu-whois-responder\r\nalive\r\n"; an empty TEXT closes
                         the connection without sending anything
  -b, --reply-bytes N    reply with N bytes (N >= 7): filler lines, then "alive\r\n" at the end;
                         sent in 64 KiB chunks, never held whole in memory
  -n, --count N          exit after serving N connections (default 0: no count limit)
  -t, --lifetime SEC     exit after SEC seconds at most (default 0: until stopped)
      --ready-fd FD      once listening, write the port number and a newline to FD, close it
  -h, --help             print this help and exit

Each connection is served in turn: read the query line (at most 1 KiB, until a newline or the
client's end of stream), send the reply, close. A connection gets at most 10 s. Exits 0 when
the count or the lifetime is reached, 1 on a usage or socket error.
)";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "zentu-whois-responder: %s\n", what.c_str());
  std::exit(1);
}

long long parseNumber(const char* text, long long max, const char* option) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would otherwise look
  // like a bad number.
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  // Refuses text without digits, text with something after the number such as "80x", and values
  // outside 0 to max.
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > max) {
    die(std::string("bad number for ") + option + ": " + text);
  }
  return value;
}

// Parses a loopback literal; anything else is refused, since this responder is a test tool.
sockaddr_storage loopbackAddress(const std::string& text, int port) {
  // Both pointers view the same zeroed storage; the family written after a successful parse tells
  // listenOn which one applies.
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) die("not a loopback address: " + text);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) die("not a loopback address: " + text);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    die("not an IPv4 or IPv6 literal: " + text);
  }
  return storage;
}

// Binds and listens; returns an empty Fd (errno set) when the address cannot be used.
Fd listenOn(const sockaddr_storage& address) {
  // A non-blocking listener keeps accept from hanging when a client has gone between poll and
  // accept.
  Fd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fd;
  int one = 1;
  // Lets a restarted responder bind its port while old connections still linger in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (address.ss_family == AF_INET6)
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    return Fd();
  }
  return fd;
}

// Asks the kernel for the port, since after a bind to port 0 only the kernel knows which one was
// picked.
int boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Waits until fd is ready for events or the deadline passes; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (int round = 0; round < 1000; ++round) {
    // Worked out anew in each round, so an interrupted poll goes on with the time that is left.
    // Less than a whole millisecond counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // Errors and hang-ups also make poll return a positive number; the caller's next send or recv
    // then reports them.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

bool sendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    // Sends first and waits only when the socket is full. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of SIGPIPE.
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      // A send may take only part of the data, so the rest is offered again.
      data += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    const bool wouldBlock = sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    if (!wouldBlock || !waitFor(fd, POLLOUT, deadline)) return false;
  }
  return true;
}

// Reads the query line: up to a newline, the client's end of stream, or kMaxQuery bytes.
void readQuery(int fd, Clock::time_point deadline) {
  char buffer[kMaxQuery];
  size_t total = 0;
  while (total < kMaxQuery && waitFor(fd, POLLIN, deadline)) {
    ssize_t got = ::recv(fd, buffer + total, kMaxQuery - total, 0);
    // Readiness can prove false, so EAGAIN goes back to waiting instead of ending the query.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    // Only the new bytes are searched; earlier ones are known to hold no newline.
    if (std::memchr(buffer + total, '\n', static_cast<size_t>(got)) != nullptr) return;
    total += static_cast<size_t>(got);
  }
}

struct Reply {
  std::string text;     // used when bytes is 0
  long long bytes = 0;  // generated reply of this many bytes, ending in the marker line
};

void sendReply(int fd, const Reply& reply, Clock::time_point deadline) {
  // A generated reply wins over text when both are set. With empty text nothing is sent and the
  // client sees only the close.
  if (reply.bytes == 0) {
    sendAll(fd, reply.text.data(), reply.text.size(), deadline);
    return;
  }
  // Built once, on first use, from whole lines: 1236 lines of 53 bytes make 65508, the most that
  // fits in kChunk.
  static const std::string filler = [] {
    const std::string line = "% zentu-whois-responder filler line, not the marker\r\n";
    std::string chunk;
    while (chunk.size() + line.size() <= kChunk) chunk += line;
    return chunk;
  }();
  // For 100 bytes, 93 of filler come before the 7 of the marker; for 7 the loop is skipped.
  long long left = reply.bytes - static_cast<long long>(kMarkerLine.size());
  while (left > 0) {
    size_t part =
        static_cast<size_t>(std::min<long long>(left, static_cast<long long>(filler.size())));
    // Stops without the marker, so a reply that broke off does not end as a complete one would.
    if (!sendAll(fd, filler.data(), part, deadline)) return;
    left -= static_cast<long long>(part);
  }
  sendAll(fd, kMarkerLine.data(), kMarkerLine.size(), deadline);
}

// Serves one waiting client; false when there was none to accept after all.
bool serve(int listener, const Reply& reply, Clock::time_point end) {
  // Linux does not pass the listener's flags on to accepted sockets, so they are given again.
  Fd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (client.get() < 0) return false;
  // The lifetime can cut a connection's ten seconds short.
  auto deadline = std::min(end, Clock::now() + kPerConnection);
  readQuery(client.get(), deadline);
  sendReply(client.get(), reply, deadline);
  ::shutdown(client.get(), SHUT_WR);
  // The client counts as served even when reading or sending failed.
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> addresses;
  // A readyFd of -1 means that no port report was asked for.
  long long port = 43, count = 0, lifetime = 0, readyFd = -1;
  Reply reply{"% zentu-whois-responder\r\nalive\r\n"};
  const option options[] = {{"listen", required_argument, nullptr, 'l'},
                            {"port", required_argument, nullptr, 'p'},
                            {"reply", required_argument, nullptr, 'r'},
                            {"reply-bytes", required_argument, nullptr, 'b'},
                            {"count", required_argument, nullptr, 'n'},
                            {"lifetime", required_argument, nullptr, 't'},
                            {"ready-fd", required_argument, nullptr, 'R'},
                            {"help", no_argument, nullptr, 'h'},
                            {nullptr, 0, nullptr, 0}};
  // The code 'R' is missing from the short options, so --ready-fd has only its long form.
  for (int c; (c = getopt_long(argc, argv, "l:p:r:b:n:t:h", options, nullptr)) != -1;) {
    switch (c) {
      case 'l':
        addresses.emplace_back(optarg);
        break;
      case 'p':
        port = parseNumber(optarg, 65535, "--port");
        break;
      case 'r':
        reply.text = optarg;
        break;
      case 'b':
        // Smaller numbers are raised to 7, which keeps the filler length in sendReply from going
        // negative and makes even 0 select a generated reply.
        reply.bytes = std::max(7LL, parseNumber(optarg, 1LL << 40, "--reply-bytes"));
        break;
      case 'n':
        count = parseNumber(optarg, 1LL << 31, "--count");
        break;
      case 't':
        lifetime = parseNumber(optarg, 86400, "--lifetime");
        break;
      case 'R':
        readyFd = parseNumber(optarg, 1 << 20, "--ready-fd");
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      default:
        die("see zentu-whois-responder --help");
    }
  }
  if (optind != argc) die(std::string("unexpected argument: ") + argv[optind]);
  // Remembered because a failure to listen on ::1 is forgiven only when the user named no address.
  bool defaults = addresses.empty();
  if (defaults) addresses = {"127.0.0.1", "::1"};

  std::vector<Fd> listeners;
  for (const auto& text : addresses) {
    // With port 0 the first socket picks the port and the others share it.
    int want = listeners.empty() ? static_cast<int>(port) : boundPort(listeners.front().get());
    Fd fd = listenOn(loopbackAddress(text, want));
    if (fd.get() >= 0) {
      listeners.push_back(std::move(fd));
    } else if (!(defaults && text == "::1")) {
      // Any other failure is fatal, so at least one listener exists when front() is used below.
      die("cannot listen on " + text + ": " + std::strerror(errno));
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Written only once every socket listens, so whoever reads the port can connect at once; clients
  // wait in the backlog until the loop starts.
  if (readyFd >= 0) {
    std::string line = std::to_string(boundPort(listeners.front().get())) + "\n";
    if (::write(static_cast<int>(readyFd), line.data(), line.size()) < 0)
      die("cannot write --ready-fd");
    ::close(static_cast<int>(readyFd));
  }

  // Without a lifetime the responder runs until it is stopped (or has served its count).
  const auto end =
      lifetime > 0 ? Clock::now() + std::chrono::seconds(lifetime) : Clock::time_point::max();
  for (long long served = 0; count == 0 || served < count;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> entries;
    for (const auto& fd : listeners) entries.push_back({fd.get(), POLLIN, 0});
    // The longest lifetime, 86400 seconds, is 86400000 ms and fits an int. Without a lifetime -1
    // makes poll wait indefinitely, and the huge remainder is never narrowed.
    const int wait = lifetime > 0 ? static_cast<int>(left.count()) : -1;
    int ready = ::poll(entries.data(), entries.size(), wait);
    // An interrupted poll leaves ready negative, so the loop below serves nobody and the next
    // round works out the time left again.
    if (ready < 0 && errno != EINTR) die(std::string("poll: ") + std::strerror(errno));
    for (const auto& entry : entries) {
      // The count is checked again for each entry, since several listeners can be ready in one
      // round: with a count of 1 and two ready, only the first is served.
      if (ready > 0 && (entry.revents & POLLIN) != 0 && (count == 0 || served < count)) {
        if (serve(entry.fd, reply, end)) ++served;
      }
    }
  }
  return 0;
}
