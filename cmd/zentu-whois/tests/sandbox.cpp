// Sets up the tests' private namespaces and runs the loopback servers they talk to.
#include "sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Empty means the sandbox is up. The initial text makes sandboxReady refuse when enterSandbox was
// never called.
std::string sandboxError = "sandbox not entered";

// Reads errno, so it must run before another call can change it.
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The content goes out in one write because the kernel accepts a user namespace's id map only
  // once, as a single write. A short write counts as failure.
  const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return ok;
}

std::string becomeRootInUserNamespace() {
  // The ids are read before unshare: in a new user namespace without maps they would read as the
  // overflow id.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER) != 0) return failed("unshare(CLONE_NEWUSER)");
  // An unprivileged process may write gid_map only after setgroups is denied. For uid 1000 the map
  // line is "0 1000 1": a single id, 0 inside standing for 1000 outside.
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return failed("user namespace id maps");
  return "";
}

// A new network namespace starts with lo down, so no loopback address works before this. The flags
// are read first so that adding IFF_UP keeps the others; the socket is only a handle for the ioctl
// calls.
std::string loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket");
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  int rc = ioctl(fd, SIOCGIFFLAGS, &request);
  if (rc == 0) {
    request.ifr_flags |= IFF_UP;
    rc = ioctl(fd, SIOCSIFFLAGS, &request);
  }
  std::string error = rc == 0 ? "" : failed("bringing lo up");
  close(fd);
  return error;
}

// Mounts a file with content over target, in this mount namespace only. The source file is
// removed at once: the mount keeps it alive, and nothing is left behind on the machine.
std::string mountOver(const std::string& target, const std::string& content) {
  char source[] = "/tmp/zentu-test-etc-XXXXXX";
  const int fd = mkstemp(source);
  if (fd < 0) return failed("mkstemp");
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  std::string error;
  if (!written) {
    error = failed("writing " + std::string(source));
  } else if (mount(source, target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error = failed("bind-mounting over " + target);
  } else {
    struct stat mounted {
    }, made{};
    // Comparing device and inode shows whether target now really is the new file. This must
    // precede the unlink, while source still names it.
    if (stat(target.c_str(), &mounted) != 0 || stat(source, &made) != 0 ||
        mounted.st_ino != made.st_ino || mounted.st_dev != made.st_dev)
      error = "bind mount over " + target + " did not take";
  }
  unlink(source);
  return error;
}

// Opens a TCP listener on port 43, taking an address with a colon as IPv6. On failure it records a
// test failure and returns -1.
int listenOn(const std::string& address, int backlog) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (address.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = family = AF_INET6;
    in6->sin6_port = htons(43);
    inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(43);
    inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
    length = sizeof *in4;
  }
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets a test bind the port again while connections of an earlier one are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, backlog) != 0) {
    ADD_FAILURE() << "listening on " << address << " port 43: " << std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// A UDP socket bound to the sandbox's name server address, 127.0.0.53:53.
int nameServerSocket(const char* which) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    ADD_FAILURE() << which << " name server: " << std::strerror(errno);
  return fd;
}

bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Lingering for zero seconds makes close discard unsent data and send a reset instead of an
// orderly end.
void resetAndClose(int fd) {
  const linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd);
}

}  // namespace

// Each step runs only while error is empty, so the first failure is the one reported. The order
// matters: the user namespace gives the rights to create the other two, and those must exist
// before loopback or /etc is touched, or the machine's own would change. A process that is already
// root needs no user namespace.
std::string enterSandbox() {
  std::string error;
  if (geteuid() != 0) error = becomeRootInUserNamespace();
  if (error.empty() && unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    error = failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
  // Without this, mounts made here could propagate back to the machine through shared mounts.
  if (error.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    error = failed("making mounts private");
  if (error.empty()) error = loopbackUp();
  if (error.empty()) error = mountOver("/etc/hosts", kHosts);
  if (error.empty())
    error = mountOver("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n");
  if (error.empty()) error = mountOver("/etc/nsswitch.conf", "hosts: files dns\n");
  sandboxError = error;
  return error;
}

// With CI set to "true" a missing sandbox is a test failure, so an automated run cannot pass by
// skipping; elsewhere it is only a warning. Either way the caller gets false and must not go on.
bool sandboxReady() {
  if (sandboxError.empty()) return true;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << "no private namespaces for the tests: " << sandboxError;
  } else {
    GTEST_LOG_(WARNING) << "skipping: no private namespaces: " << sandboxError;
  }
  return false;
}

// The socket is bound before the thread starts, so a query sent right after construction waits in
// its buffer.
StubNameServer::StubNameServer(Mode mode) : mode_(mode), fd_(nameServerSocket("stub")) {
  thread_ = std::thread([this] { serve(); });
}

StubNameServer::~StubNameServer() {
  // serve looks at stop_ about every 50 ms. The socket is closed only after the join, since the
  // thread uses it until then.
  stop_ = true;
  thread_.join();
  close(fd_);
}

void StubNameServer::serve() {
  const auto until = Clock::now() + 60s;
  while (!stop_ && Clock::now() < until) {
    if (!readable(fd_, 50ms)) continue;
    unsigned char packet[512];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A DNS header is 12 bytes, so shorter packets are dropped. Silent mode still reads the
    // queries; the sender just gets no answer.
    if (n < 12 || mode_ == Mode::kSilent) continue;
    // Answer with the question only: response, recursion available, "no such name".
    std::size_t end = 12;
    while (end < static_cast<std::size_t>(n) && packet[end] != 0) end += packet[end] + 1;
    // For whois.test the labels start at 12 and 18, the zero byte is at 23, and the question ends
    // at 28.
    end += 5;  // the root label, type and class
    if (end > static_cast<std::size_t>(n)) continue;
    // Sets the response bit and keeps the query's recursion-desired bit. The next byte joins
    // recursion available, 0x80, with code 3.
    packet[2] = 0x80 | (packet[2] & 0x01);
    packet[3] = 0x83;
    // Zeroes the answer, authority and additional counts, because everything after the question is
    // cut off, including an EDNS record the query may carry.
    std::memset(packet + 6, 0, 6);
    sendto(fd_, packet, end, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

ScriptedServer::ScriptedServer(const std::string& address, Script script)
    : script_(std::move(script)), listener_(listenOn(address, 16)) {
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // stop_ only ends the wait for a client; once one is accepted, the script runs to its end and
  // the join waits for it. After received() the thread is already joined, hence the joinable
  // check.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

// Joining first means received_ is complete and needs no lock. The call blocks until the scripted
// connection is over, or until the wait for a client has run out.
std::string ScriptedServer::received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

// The pause gives a late connection time to arrive. One still in the queue counts as well as an
// accepted one; accepted_ is read again at the end because serve may take the connection off the
// queue between the first two checks.
bool ScriptedServer::contacted() {
  std::this_thread::sleep_for(100ms);
  return accepted_ || (listener_ >= 0 && readable(listener_, 0ms)) || accepted_;
}

// Handles a single connection: waits for a client, reads its query, sends the chunks and ends the
// connection as the script's kind asks. Further clients stay in the queue.
void ScriptedServer::serve() {
  if (listener_ < 0) return;
  const auto until = Clock::now() + 40s;
  while (!stop_ && Clock::now() < until && !readable(listener_, 50ms)) {
  }
  if (stop_ || Clock::now() >= until) return;
  const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  accepted_ = true;
  if (script_.kind == Script::Kind::kResetAtAccept) return resetAndClose(fd);

  // Sends small chunks at once instead of holding them back to join them, so the script's gaps
  // reach the client.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Reads what the client sent until the wait runs out or the client closes.
  auto collect = [&](std::chrono::milliseconds wait, bool untilLineEnd) {
    const auto by = Clock::now() + wait;
    char buffer[4096];
    while (Clock::now() < by) {
      if (untilLineEnd && received_.find("\r\n") != std::string::npos) return true;
      if (!readable(fd, 20ms)) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  // The reply starts after the first line end, or after 5 s without one. The result is ignored, so
  // a client that sent no full line is answered too.
  collect(5s, true);
  std::this_thread::sleep_for(script_.delay);
  for (std::size_t i = 0; i < script_.chunks.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(script_.gap);
    // Only the second chunk is urgent, and TCP marks just its last byte; a script with one chunk
    // sends no urgent data.
    const bool urgent = script_.kind == Script::Kind::kReplyUrgent && i == 1;
    // MSG_NOSIGNAL turns sending to a closed connection into an error; SIGPIPE would by default
    // end the whole test process.
    send(fd, script_.chunks[i].data(), script_.chunks[i].size(),
         MSG_NOSIGNAL | (urgent ? MSG_OOB : 0));
  }
  switch (script_.kind) {
    case Script::Kind::kReply:
    case Script::Kind::kReplyUrgent:
      // Ends the reply but goes on reading until the client closes, for up to 15 s. Closing with
      // unread input would send a reset, which could cost the client the end of the reply.
      shutdown(fd, SHUT_WR);
      collect(15s, false);
      break;
    case Script::Kind::kReplyCloseThenReset:
      // The orderly end goes out first, and the reset below follows without waiting for the
      // client.
      shutdown(fd, SHUT_WR);
      break;
    case Script::Kind::kReplyThenReset:
      break;
    case Script::Kind::kNeverClose:
      // No end of reply is sent; the connection stays open until the client closes it or 30 s
      // pass.
      collect(30s, false);
      break;
    case Script::Kind::kEndless: {
      // The flood is bounded: 4096 blocks of 64 KiB make 256 MiB, and the time is checked before
      // each block.
      const std::string block(65536, 'x');
      const auto by = Clock::now() + 30s;
      for (int i = 0; i < 4096 && Clock::now() < by; ++i)
        if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
      break;
    }
    case Script::Kind::kResetAtAccept:
      break;
  }
  if (script_.kind == Script::Kind::kReply || script_.kind == Script::Kind::kReplyUrgent ||
      script_.kind == Script::Kind::kNeverClose) {
    close(fd);
  } else {
    resetAndClose(fd);
  }
}

// Makes an address that neither accepts nor refuses: on Linux, connection requests to a full
// accept queue are dropped, so the client's connect stays pending.
FullListener::FullListener(const std::string& address) : listener_(listenOn(address, 0)) {
  // With a backlog of 0 the queue holds one connection; this one fills it, and is never accepted.
  filler_ = socket(address.find(':') != std::string::npos ? AF_INET6 : AF_INET,
                   SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // The filler connects to the address and port the listener is bound to. connect returns without
  // an accept, because the kernel completes the handshake.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
  if (connect(filler_, reinterpret_cast<sockaddr*>(&local), length) != 0)
    ADD_FAILURE() << "filling the accept queue: " << std::strerror(errno);
}

FullListener::~FullListener() {
  close(filler_);
  close(listener_);
}

ScriptedNameServer::ScriptedNameServer(DnsAnswer aaaa, DnsAnswer a)
    : aaaa_(std::move(aaaa)), a_(std::move(a)), fd_(nameServerSocket("scripted")) {
  thread_ = std::thread([this] { serve(); });
}

ScriptedNameServer::~ScriptedNameServer() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

namespace {

constexpr int kTypeA = 1;
constexpr int kTypeAaaa = 28;

// The response to a query: its header and question, then one answer per address (the name as
// a pointer to the question's).
std::string dnsResponse(const unsigned char* query, std::size_t questionEnd, int type,
                        const DnsAnswer& answer) {
  // The copy keeps the query's id, by which the resolver matches the response, and leaves out
  // whatever follows the question.
  std::string out(reinterpret_cast<const char*>(query), questionEnd);
  // The mask 0x79 also clears the authoritative and truncated bits: a query byte of 0x01 becomes
  // 0x81.
  out[2] = static_cast<char>(0x80 | (query[2] & 0x79));  // response, opcode and RD kept
  out[3] = static_cast<char>(0x80 | answer.rcode);       // recursion available
  const std::size_t count = answer.rcode == 0 ? answer.addresses.size() : 0;
  // Three counts of two bytes each, high byte first: two addresses give 0 2 0 0 0 0.
  out.replace(6, 6, std::string{0, static_cast<char>(count), 0, 0, 0, 0});
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char data[16];
    const int family = type == kTypeAaaa ? AF_INET6 : AF_INET;
    if (inet_pton(family, answer.addresses[i].c_str(), data) != 1)
      ADD_FAILURE() << "not an address for its type: " << answer.addresses[i];
    const char length = type == kTypeAaaa ? 16 : 4;
    // 0xc0 12 points back to the name at offset 12; then come type, class 1 for Internet, a
    // lifetime of 60 s and the data length. A whole record is 12 + 4 = 16 bytes for IPv4 and 28
    // for IPv6.
    out += std::string{
        static_cast<char>(0xc0), 12, 0, static_cast<char>(type), 0, 1, 0, 0, 0, 60, 0, length};
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  return out;
}

// The question's name in dotted form, "xn--bcher-kva.test"; the labels end 5 bytes before end.
std::string queriedName(const unsigned char* packet, std::size_t end) {
  std::string name;
  // With end at 28, labels are read at 12 and 18; the loop stops at the root label, since 23 + 5
  // is not below 28.
  for (std::size_t at = 12; at + 5 < end; at += packet[at] + 1) {
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at + 1), packet[at]);
  }
  return name;
}

}  // namespace

// Replies wait in due with their sending time and the asker's address, so one thread can delay the
// answer for one family without holding up the other.
void ScriptedNameServer::serve() {
  struct Due {
    Clock::time_point at;
    std::string packet;
    sockaddr_storage to;
    socklen_t length;
  };
  std::vector<Due> due;
  const auto until = Clock::now() + 60s;
  while (!stop_ && Clock::now() < until) {
    for (auto it = due.begin(); it != due.end();) {
      if (it->at > Clock::now()) {
        ++it;
        continue;
      }
      sendto(fd_, it->packet.data(), it->packet.size(), 0,
             reinterpret_cast<const sockaddr*>(&it->to), it->length);
      it = due.erase(it);
    }
    // The short wait bounds how long a due reply is held back while no query arrives.
    if (!readable(fd_, 5ms)) continue;
    unsigned char packet[512];
    Due reply{};
    reply.length = sizeof reply.to;
    const ssize_t n = recvfrom(fd_, packet, sizeof packet, 0,
                               reinterpret_cast<sockaddr*>(&reply.to), &reply.length);
    std::size_t end = 12;
    while (end < static_cast<std::size_t>(n) && packet[end] != 0) end += packet[end] + 1;
    end += 5;  // the root label, type and class
    if (n < 12 || end > static_cast<std::size_t>(n)) continue;
    // The type is two bytes, high byte first, just before the two of the class: 0 and 28 ask for
    // IPv6 addresses.
    const int type = packet[end - 4] << 8 | packet[end - 3];
    const DnsAnswer none{};
    DnsAnswer answer = type == kTypeAaaa ? aaaa_ : type == kTypeA ? a_ : none;
    if (answer.never) continue;
    // A script with a name answers for that name only; another name gets code 3, no such name,
    // after the same delay. An empty name matches every query.
    if (!answer.name.empty() && queriedName(packet, end) != answer.name)
      answer = {false, answer.delay, 3, {}};
    reply.at = Clock::now() + answer.delay;
    reply.packet = dnsResponse(packet, end, type, answer);
    due.push_back(std::move(reply));
  }
}

// Takes the mount at path away for this object's lifetime and keeps its content, which the
// destructor mounts again. If path cannot be opened or unmounted, nothing is put back.
SandboxMountAside::SandboxMountAside(const std::string& path) : path_(path) {
  // O_NONBLOCK keeps the open from waiting for a writer should path be a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content_.append(buffer, n);
  close(fd);
  taken_ = umount2(path.c_str(), MNT_DETACH) == 0;  // fails when the file is the machine's
}

SandboxMountAside::~SandboxMountAside() {
  if (!taken_) return;
  const std::string error = mountOver(path_, content_);
  if (!error.empty()) ADD_FAILURE() << error;
}

// aside_ must be set up before the new mount: later, it would take away the test's own file.
EtcFile::EtcFile(std::string path, const std::string& content)
    : path_(std::move(path)), aside_(path_) {
  const std::string error = mountOver(path_, content);
  mounted_ = error.empty();
  if (!mounted_) ADD_FAILURE() << error;
}

EtcFile::~EtcFile() {
  // This runs before aside_ is destroyed, so the test's file is gone when the earlier one is
  // mounted again.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

BlockingEtcFile::BlockingEtcFile(std::string path) : path_(std::move(path)), aside_(path_) {
  char directory[] = "/tmp/zentu-test-fifo-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    ADD_FAILURE() << failed("mkdtemp");
    return;
  }
  const std::string fifo = std::string(directory) + "/fifo";
  // Held open for reading and writing, so that a reader's open does not wait but its read does.
  if (mkfifo(fifo.c_str(), 0644) == 0) fifo_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fifo_ < 0) {
    ADD_FAILURE() << failed("making a FIFO");
  } else if (mount(fifo.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << failed("bind-mounting a FIFO over " + path_);
  } else {
    mounted_ = true;
  }
  // The mount and the open descriptor keep the FIFO alive without its name, so /tmp is cleaned up
  // at once, after a failure too.
  unlink(fifo.c_str());
  rmdir(directory);
}

BlockingEtcFile::~BlockingEtcFile() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  // Closing the writing side gives a reader still waiting on the detached FIFO an end of file, so
  // it does not hang on.
  if (fifo_ >= 0) close(fifo_);
}

// An empty address means no such listener. The name server is set up first, and the servers accept
// connections by the time the constructor returns.
Stage::Stage(StubNameServer::Mode dnsMode, const std::string& fullAddress,
             const std::string& serverAddress, const Script& script)
    : dns(dnsMode) {
  if (!fullAddress.empty()) full.emplace(fullAddress);
  if (!serverAddress.empty()) server.emplace(serverAddress, script);
}

// Without a server there is nothing to check. When a query is expected, received() waits for the
// connection to finish before the bytes are compared; otherwise even a connection nobody accepted
// counts as contact.
void Stage::expectContact(bool queried) {
  if (!server) return;
  if (queried) {
    EXPECT_EQ(server->received(), kQueryBytes);
  } else {
    EXPECT_FALSE(server->contacted());
  }
}

}  // namespace zentu::testing
