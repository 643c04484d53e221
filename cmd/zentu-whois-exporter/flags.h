// The exporter's command line: Prometheus-style long flags, each with "=VALUE" or the next
// argument as its value.
#pragma once

#include <string>

namespace zentu {

inline constexpr const char* kDefaultListen = "127.0.0.1:9843";
inline constexpr const char* kDefaultConfig = "/etc/zentu-whois/exporter.yml";
inline constexpr unsigned kDefaultConcurrent = 64;
// The most probes in flight a command line may ask for: each holds a thread and a connection.
inline constexpr unsigned kMostConcurrent = 4096;

struct Flags {
  std::string listen = kDefaultListen;
  std::string webConfig;  // none
  std::string config = kDefaultConfig;
  bool configGiven = false;  // a missing default file means the built-in module alone
  unsigned maxConcurrent = kDefaultConcurrent;
  bool logProbes = false;
};

// Reads the command line. -h/--help and --version print on standard output and exit 0; an
// unusable command line is told on standard error and exits 1.
Flags readFlags(int argc, char* argv[]);

std::string helpText();

}  // namespace zentu
