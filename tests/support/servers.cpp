// Runs the loopback servers the tests talk to, each in a thread of its own with a bounded life.
#include "servers.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

namespace zentu::testing {

std::vector<std::string> loopbackRange(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("127.0.0." + std::to_string(i));
  return out;
}

std::vector<std::string> mapped(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("::ffff:127.0.0." + std::to_string(i));
  return out;
}

// A ':' in the address selects IPv6. The zeroed sockaddr_storage is large enough for either
// address type, and length tells bind which of the two was filled in.
Fd listenOn(const std::string& address, int backlog, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (address.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
    length = sizeof *in4;
  }
  Fd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  // Rows reuse the same addresses and ports one after another; without this, bind could fail while
  // connections of an earlier listener are still in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(fd.get(), backlog) != 0) {
    ADD_FAILURE() << "listening on " << address << " port " << port << ": " << std::strerror(errno);
    // The failure is already reported; callers get an invalid Fd, which makes
    // ScriptedServer::serve() return at once instead of waiting for a client.
    return Fd();
  }
  return fd;
}

// A hangup or socket error also makes poll return a positive count, so true does not promise data:
// the recv that follows may return 0 or fail. For a listening socket, true means a connection is
// waiting to be accepted. A timeout and a failed poll both give false.
bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

void abortOnClose(const Fd& fd) {
  // Linger switched on with a time of 0 makes close drop unsent data and send a reset. Setting it
  // sends nothing by itself.
  const linger abortive{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void flood(const Fd& fd) {
  const std::string block(65536, 'x');
  const auto by = Clock::now() + 30s;
  // Two bounds end the flood if the client keeps reading: 4096 blocks of 65536 bytes are 256 MiB,
  // and the clock is checked between sends. MSG_NOSIGNAL turns a vanished client into an error
  // return; a SIGPIPE could end the whole test process.
  for (int i = 0; i < 4096 && Clock::now() < by; ++i)
    if (send(fd.get(), block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
}

constexpr int kTypeA = 1;
constexpr int kTypeAaaa = 28;

// The response to a query: its header and question, then one answer per address (the name as
// a pointer to the question's).
std::string dnsResponse(const unsigned char* query, std::size_t questionEnd, int type,
                        const DnsAnswer& answer) {
  std::string out(reinterpret_cast<const char*>(query), questionEnd);
  // The mask 0x79 keeps the opcode bits (0x78) and RD (0x01) and clears the authoritative and
  // truncated flags. A plain recursive query with 0x01 here becomes 0x81.
  out[2] = static_cast<char>(0x80 | (query[2] & 0x79));  // response, opcode and RD kept
  out[3] = static_cast<char>(0x80 | answer.rcode);       // recursion available
  const std::size_t count = answer.rcode == 0 ? answer.addresses.size() : 0;
  // Bytes 6 to 11 are the answer, authority and additional counts. The last must become 0 because
  // the copy stops after the question, so an additional record in the query is not repeated. Only
  // the low byte of the answer count is written, which limits a script to 255 addresses.
  out.replace(6, 6, std::string{0, static_cast<char>(count), 0, 0, 0, 0});
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char data[16];
    const int family = type == kTypeAaaa ? AF_INET6 : AF_INET;
    if (inet_pton(family, answer.addresses[i].c_str(), data) != 1)
      ADD_FAILURE() << "not an address for its type: " << answer.addresses[i];
    const char length = type == kTypeAaaa ? 16 : 4;
    // 0xc0 0x0c points to offset 12, where the question's name starts right after the header. Then
    // come the type, class 1 (IN), a TTL of 60 seconds and the data length, each high byte first.
    out += std::string{
        static_cast<char>(0xc0), 12, 0, static_cast<char>(type), 0, 1, 0, 0, 0, 60, 0, length};
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  return out;
}

// The question's name in dotted form, "xn--bcher-kva.test"; the labels end 5 bytes before end.
std::string queriedName(const unsigned char* packet, std::size_t end) {
  std::string name;
  // Each label is a length byte followed by its text. For "whois.test" the labels start at 12 and
  // 18, the root byte is at 23 and end is 28, so the loop stops at 23 because 23 + 5 is not below
  // 28.
  for (std::size_t at = 12; at + 5 < end; at += packet[at] + 1) {
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at + 1), packet[at]);
  }
  return name;
}

// A UDP socket bound to the sandbox's name server address, 127.0.0.53:53.
Fd nameServerSocket() {
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    ADD_FAILURE() << "name server: " << std::strerror(errno);
  return fd;
}

}  // namespace

ScriptedNameServer::ScriptedNameServer(DnsScript script)
    : script_(std::move(script)), socket_(nameServerSocket()) {
  // The thread starts in the constructor's body, when the script, the socket and stop_ are all
  // initialized, since serve() uses them at once.
  thread_ = std::thread([this] { serve(); });
}

ScriptedNameServer::~ScriptedNameServer() {
  // serve() looks at stop_ between waits of 5 ms, so the join is short. Replies not yet due are
  // dropped.
  stop_ = true;
  thread_.join();
}

void ScriptedNameServer::serve() {
  struct Due {
    Clock::time_point at;
    std::string packet;
    sockaddr_storage to;
    socklen_t length;
  };
  // Delayed replies wait here rather than in a sleep, so a slow AAAA answer does not hold up the A
  // answer asked for at the same time.
  std::vector<Due> due;
  const int fd = socket_.get();
  const auto until = Clock::now() + 60s;
  while (!stop_ && Clock::now() < until) {
    for (auto it = due.begin(); it != due.end();) {
      if (it->at > Clock::now()) {
        ++it;
        continue;
      }
      sendto(fd, it->packet.data(), it->packet.size(), 0,
             reinterpret_cast<const sockaddr*>(&it->to), it->length);
      it = due.erase(it);
    }
    // This wait also sets how precise the delays are: a due reply may leave about 5 ms late.
    if (!readable(fd, 5ms)) continue;
    unsigned char packet[512];
    Due reply{};
    reply.length = sizeof reply.to;
    const ssize_t n = recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&reply.to),
                               &reply.length);
    std::size_t end = 12;
    while (end < static_cast<std::size_t>(n) && packet[end] != 0) end += packet[end] + 1;
    end += 5;  // the root label, type and class
    if (n < 12 || end > static_cast<std::size_t>(n)) continue;
    // Counted back from the end of the question, the type is the first two of the last four bytes,
    // high byte first: 0x00 0x1c gives 28, AAAA.
    const int type = packet[end - 4] << 8 | packet[end - 3];
    DnsAnswer answer = type == kTypeAaaa ? script_.aaaa : type == kTypeA ? script_.a : DnsAnswer{};
    // This comes before the name check, so an entry that never answers is silent for every name,
    // not just its own.
    if (answer.never) continue;
    // The comparison is exact, including case. Another name keeps the entry's delay but loses its
    // addresses.
    if (!answer.name.empty() && queriedName(packet, end) != answer.name)
      answer = {.delay = answer.delay, .rcode = kNoSuchName};
    reply.at = Clock::now() + answer.delay;
    reply.packet = dnsResponse(packet, end, type, answer);
    due.push_back(std::move(reply));
  }
}

ScriptedServer::ScriptedServer(const std::string& address, Script script, int port)
    : script_(std::move(script)), listener_(listenOn(address, 16, port)) {
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  // received() may have joined the thread already. stop_ only cuts short the wait for a client;
  // once one is accepted, the script runs to its end and this join waits for it.
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::received() {
  // received_ has no lock: the serving thread alone writes it, and the join makes it complete
  // before it is read. Without a client this waits until serve() gives up after 40 s.
  if (thread_.joinable()) thread_.join();
  return received_;
}

bool ScriptedServer::contacted() {
  std::this_thread::sleep_for(100ms);
  // The serving thread may take the connection off the queue between the first look at accepted_
  // and the poll, which then finds nothing, so the flag is read again.
  return accepted_ || (listener_.valid() && readable(listener_.get(), 0ms)) || accepted_;
}

// Reads what the client sent until the wait runs out or the client closes, or with untilLineEnd
// until the query's line has ended.
void ScriptedServer::collect(const Fd& connection, std::chrono::milliseconds wait,
                             bool untilLineEnd) {
  const auto by = Clock::now() + wait;
  char buffer[4096];
  while (Clock::now() < by) {
    // The search covers everything received so far, so a line end split over two reads is still
    // found.
    if (untilLineEnd && received_.find("\r\n") != std::string::npos) return;
    if (!readable(connection.get(), 20ms)) continue;
    const ssize_t n = recv(connection.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return;
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedServer::serve() {
  if (!listener_.valid()) return;
  const auto until = Clock::now() + 40s;
  while (!stop_ && Clock::now() < until && !readable(listener_.get(), 50ms)) {
  }
  if (stop_ || Clock::now() >= until) return;
  const Fd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) return;
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  // Stored before accepted_, so whoever sees accepted_ as true also finds the second set.
  acceptedSecond_ = wall.tv_sec;
  accepted_ = true;
  if (script_.resetAtAccept) return abortOnClose(connection);

  const int on = 1;
  // Without this, small chunks could be held back and merged while earlier ones are
  // unacknowledged, and the client would not see them arrive separately.
  setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  collect(connection, 5s, true);
  std::this_thread::sleep_for(script_.delay);
  for (std::size_t i = 0; i < script_.chunks.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(script_.gap);
    // An empty urgentChunk equals no index, so nothing is sent as urgent then. TCP marks only the
    // last byte of an MSG_OOB send as urgent.
    const int urgent = script_.urgentChunk == i ? MSG_OOB : 0;
    send(connection.get(), script_.chunks[i].data(), script_.chunks[i].size(),
         MSG_NOSIGNAL | urgent);
  }
  switch (script_.then) {
    case Then::kClose:
      // The client sees the end of the reply while this side keeps reading. Anything it still
      // sends lands in received_, and closing with unread data, which would cause a reset, is
      // avoided.
      shutdown(connection.get(), SHUT_WR);
      collect(connection, 15s, false);
      break;
    case Then::kReset:
      abortOnClose(connection);
      break;
    case Then::kCloseThenReset:
      shutdown(connection.get(), SHUT_WR);
      abortOnClose(connection);
      break;
    case Then::kHold:
      collect(connection, 30s, false);
      break;
    case Then::kFlood:
      flood(connection);
      abortOnClose(connection);
      break;
  }
}

FullListener::FullListener(const std::string& address, int port)
    : listener_(listenOn(address, 0, port)) {
  // With a backlog of 0 the queue holds one connection; this one fills it, and is never accepted.
  filler_ = Fd(socket(address.find(':') != std::string::npos ? AF_INET6 : AF_INET,
                      SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // This gives the bound address in the form connect needs and sets length to the size for its
  // family.
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&local), &length);
  // The kernel completes the handshake without an accept, so the queue is already full when the
  // constructor returns.
  if (connect(filler_.get(), reinterpret_cast<sockaddr*>(&local), length) != 0)
    ADD_FAILURE() << "filling the accept queue: " << std::strerror(errno);
}

Stage::Stage(const Loopback& loopback) : dns_(loopback.dns) {
  // The mount hides the whole file, so the sandbox's own names have to be repeated in front of the
  // row's lines.
  if (!loopback.hosts.empty()) hosts_.emplace("/etc/hosts", kHosts + loopback.hosts);
  for (const std::string& address : loopback.dead)
    dead_.push_back(std::make_unique<FullListener>(address));
  if (!loopback.server.empty()) server_.emplace(loopback.server, loopback.script, loopback.port);
}

void Stage::expectContact(Contact contact, const std::string& query) {
  if (!server_) return;
  switch (contact) {
    case Contact::kQuery:
      EXPECT_EQ(server_->received(), query);
      break;
    case Contact::kNone:
      // received() would wait out the 40 s for a client that is not expected; contacted() answers
      // after a moment.
      EXPECT_FALSE(server_->contacted());
      break;
    case Contact::kNothing:
      // An empty received() alone would also pass if no client had come, so the contact is checked
      // first.
      EXPECT_TRUE(server_->contacted());
      EXPECT_EQ(server_->received(), "");
      break;
  }
}

}  // namespace zentu::testing
