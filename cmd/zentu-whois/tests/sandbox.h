// A private network and mount namespace for the tests: loopback up, its own /etc name files,
// a stub name server on loopback, and scripted whois servers on port 43.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentu::testing {

// The query every scripted server must have read.
inline const std::string kQueryBytes = "alive@whois\r\n";

// Names the sandbox's /etc/hosts knows. Anything else goes to the stub name server.
inline constexpr const char* kHosts =
    "127.0.0.1\tlocalhost\n"
    "::1\tlocalhost\n"
    "127.0.0.2\twhois.test\n"
    "::1\tdead-first.test\n"
    "127.0.0.1\tdead-first.test\n";

// Enters the sandbox; call before any thread starts. Returns an empty string, or why it failed.
std::string enterSandbox();

// Skips the test (or fails it under CI=true) when the sandbox could not be entered.
bool sandboxReady();

// A name server on 127.0.0.53:53 that answers every query with "no such name", or never.
class StubNameServer {
 public:
  enum class Mode { kNoSuchName, kSilent };
  explicit StubNameServer(Mode mode);
  ~StubNameServer();

 private:
  void serve();
  Mode mode_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How the scripted name server answers one query type: after a delay, with a response code and
// (for "no error") the addresses, or never. With a name, only queries for that name (as sent,
// in dotted form) get the answer, and others "no such name".
struct DnsAnswer {
  bool never = false;
  std::chrono::milliseconds delay{0};
  int rcode = 0;  // 0 no error, 2 server failure, 3 no such name
  std::vector<std::string> addresses;
  std::string name{};
};

// A name server on 127.0.0.53:53 that answers AAAA and A queries for any name by their own
// scripts; other query types get "no error" without answers.
class ScriptedNameServer {
 public:
  ScriptedNameServer(DnsAnswer aaaa, DnsAnswer a);
  ~ScriptedNameServer();

 private:
  void serve();
  DnsAnswer aaaa_;
  DnsAnswer a_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The sandbox's own mount over an /etc file, taken off for as long as it lives and then put back
// (a mount cannot be stacked on one whose source is gone).
class SandboxMountAside {
 public:
  explicit SandboxMountAside(const std::string& path);
  ~SandboxMountAside();

 private:
  std::string path_;
  std::string content_;
  bool taken_ = false;
};

// Mounts content over an /etc file for as long as it lives (the sandbox's namespace only).
class EtcFile {
 public:
  EtcFile(std::string path, const std::string& content);
  ~EtcFile();

 private:
  std::string path_;
  SandboxMountAside aside_;
  bool mounted_ = false;
};

// Mounts a FIFO over an /etc file for as long as it lives: opening it succeeds, reading it waits.
// At the end the readers still waiting see the end of the file.
class BlockingEtcFile {
 public:
  explicit BlockingEtcFile(std::string path);
  ~BlockingEtcFile();

 private:
  std::string path_;
  SandboxMountAside aside_;
  int fifo_ = -1;
  bool mounted_ = false;
};

// What a scripted whois server does with the one connection it serves.
struct Script {
  enum class Kind {
    kReply,                // read the query, send the chunks, close
    kReplyThenReset,       // read the query, send the chunks, reset
    kResetAtAccept,        // reset as soon as the connection is accepted
    kNeverClose,           // read the query, then keep the connection open and silent
    kEndless,              // read the query, then send without end
    kReplyCloseThenReset,  // read the query, send the chunks, close, then reset at once
    kReplyUrgent,          // as kReply, but the second chunk goes as urgent data
  };
  Kind kind = Kind::kReply;
  std::vector<std::string> chunks;
  std::chrono::milliseconds delay{0};  // before the first chunk
  std::chrono::milliseconds gap{0};    // between chunks
};

// A script that sends the chunks after the query and closes.
inline Script reply(std::vector<std::string> chunks,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                    std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
  return {Script::Kind::kReply, std::move(chunks), delay, gap};
}

// Why an address with a misplaced colon is refused, as the failure description words it.
inline const std::string kColonRule =
    "invalid address: a host with a colon must be enclosed in square brackets, as in [::1]";

// Listens on address port 43 and serves one connection by the script, recording what it read.
class ScriptedServer {
 public:
  ScriptedServer(const std::string& address, Script script);
  ~ScriptedServer();
  // Waits for the connection to end (bounded) and returns every byte the client sent.
  std::string received();
  // Whether a client has connected, accepted or still queued; gives a connect a moment to land.
  bool contacted();

 private:
  void serve();
  Script script_;
  int listener_ = -1;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

// A listener on address port 43 whose accept queue is full, so that new SYNs are dropped.
class FullListener {
 public:
  explicit FullListener(const std::string& address);
  ~FullListener();

 private:
  int listener_ = -1;
  int filler_ = -1;
};

// The loopback side of one end-to-end row: the stub name server and, where the row names an
// address, a listener whose accept queue is full and a scripted whois server.
struct Stage {
  Stage(StubNameServer::Mode dnsMode, const std::string& fullAddress,
        const std::string& serverAddress, const Script& script);
  // Expects the scripted server, if any, to have read the query, or to have seen no client.
  void expectContact(bool queried);

  StubNameServer dns;
  std::optional<FullListener> full;
  std::optional<ScriptedServer> server;
};

}  // namespace zentu::testing
