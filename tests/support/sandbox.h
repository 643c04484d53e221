// A private network and mount namespace for the tests: loopback up, and its own /etc name files.
#pragma once

#include <string>

namespace zentu::testing {

// Names the sandbox's /etc/hosts knows. Anything else goes to the scripted name server.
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

// Reports what a test lacks and why: a failure under CI=true, else a warning before the skip.
void reportMissing(const std::string& what, const std::string& why);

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

}  // namespace zentu::testing
