// The loopback servers a row talks to: a scripted name server, scripted whois servers on port 43,
// listeners that never accept, and the stage that sets up one row's worth of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fd.h"
#include "sandbox.h"

namespace zentu::testing {

// A TCP listener on address (IPv6 when it has a ':', else IPv4) and port, with the backlog; an
// invalid Fd, and a test failure, when it cannot listen.
Fd listenOn(const std::string& address, int backlog, int port = 43);
// Whether fd becomes readable within wait.
bool readable(int fd, std::chrono::milliseconds wait);
// Closing the connection after this sends a reset instead of a FIN.
void abortOnClose(const Fd& fd);

// The query every scripted whois server must have read.
inline const std::string kQueryBytes = "alive@whois\r\n";

// How the name server answers one query type: after a delay, with a response code and (for "no
// error") the addresses, or never. With a name, only queries for that name (as sent, in dotted
// form) get the answer, and others "no such name".
struct DnsAnswer {
  bool never = false;
  std::chrono::milliseconds delay{0};
  int rcode = 0;  // 0 no error, 2 server failure, 3 no such name
  std::vector<std::string> addresses{};
  std::string name{};
};

inline constexpr int kServerFailure = 2;
inline constexpr int kNoSuchName = 3;

// The name server's answers to AAAA and A queries; other query types get "no error" without
// answers.
struct DnsScript {
  DnsAnswer aaaa{};
  DnsAnswer a{};
};

// The two ordinary name servers: one that knows no name, one that never answers.
inline const DnsScript kNoSuchNameServer{.aaaa = {.rcode = kNoSuchName},
                                         .a = {.rcode = kNoSuchName}};
inline const DnsScript kSilentNameServer{.aaaa = {.never = true}, .a = {.never = true}};

// A name server on 127.0.0.53:53, the sandbox's resolv.conf's, answering by its script.
class ScriptedNameServer {
 public:
  explicit ScriptedNameServer(DnsScript script);
  ~ScriptedNameServer();

 private:
  void serve();
  DnsScript script_;
  Fd socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a scripted whois server does after it has sent its reply.
enum class Then {
  kClose,           // close its side, then read until the client closes
  kReset,           // reset the connection
  kCloseThenReset,  // close its side, then reset at once
  kHold,            // keep the connection open and silent
  kFlood,           // send without end
};

// What a scripted whois server does with the one connection it serves: read the query, wait
// delay, send the chunks gap apart (urgentChunk, if any, as urgent data), then what then says.
// With resetAtAccept it resets the connection as soon as it is accepted, and does nothing else.
struct Script {
  std::vector<std::string> chunks{};
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds gap{0};
  std::optional<std::size_t> urgentChunk{};
  Then then = Then::kClose;
  bool resetAtAccept = false;
};

// The ordinary server's reply.
inline const Script kAliveReply{.chunks = {"alive\r\n"}};

// Listens on address port 43 (or the port given) and serves one connection by the script,
// recording what it read.
class ScriptedServer {
 public:
  ScriptedServer(const std::string& address, Script script, int port = 43);
  ~ScriptedServer();
  // Waits for the connection to end (bounded) and returns every byte the client sent.
  std::string received();
  // Whether a client has connected, accepted or still queued; gives a connect a moment to land.
  bool contacted();
  // The wall-clock second (Unix time) in which the connection was accepted; 0 before.
  std::int64_t acceptedSecond() const { return acceptedSecond_; }

 private:
  void serve();
  void collect(const Fd& connection, std::chrono::milliseconds wait, bool untilLineEnd);
  Script script_;
  Fd listener_;
  std::atomic<bool> accepted_{false};
  std::atomic<std::int64_t> acceptedSecond_{0};
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

// A listener on address port 43 (or the port given) whose accept queue is full, so that new SYNs
// are dropped.
class FullListener {
 public:
  explicit FullListener(const std::string& address, int port = 43);

 private:
  Fd listener_;
  Fd filler_;
};

// 127.0.0.first .. 127.0.0.last, for rows with many addresses.
std::vector<std::string> loopbackRange(int first, int last);
// The same IPv4 addresses written as IPv6 ones (::ffff:127.0.0.3): a name's AAAA answer that
// reaches IPv4 listeners, so that dead and live addresses of one family follow each other.
std::vector<std::string> mapped(int first, int last);

// What stands on the loopback side of one row: the name server, listeners that never answer,
// and a scripted whois server, if the row names its address.
struct Loopback {
  std::string hosts{};  // lines /etc/hosts has besides the sandbox's own
  DnsScript dns = kNoSuchNameServer;
  std::vector<std::string> dead{};  // listeners with a full accept queue
  std::string server{};             // a scripted whois server here, or none
  Script script = kAliveReply;
  int port = 43;  // the scripted server's
};

// What a row's scripted server must have read.
enum class Contact {
  kQuery,    // the query, then the client closed
  kNone,     // no client at all
  kNothing,  // a client that sent nothing
};

// The servers of one row, for as long as it lives.
class Stage {
 public:
  explicit Stage(const Loopback& loopback);
  // Checks what the scripted server, if any, has read; kQuery means the query given.
  void expectContact(Contact contact, const std::string& query = kQueryBytes);
  // The scripted server's acceptedSecond; 0 without one.
  std::int64_t acceptedSecond() const { return server_ ? server_->acceptedSecond() : 0; }

 private:
  std::optional<EtcFile> hosts_;
  ScriptedNameServer dns_;
  std::vector<std::unique_ptr<FullListener>> dead_;
  std::optional<ScriptedServer> server_;
};

}  // namespace zentu::testing
