// The modules file: what each module asks of a probe, and the targets the exporter may probe.
#pragma once

#include <array>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "request_options.h"

namespace zentu {

// The module a request gets when it names none, built in and kept unless a file redefines it.
inline constexpr std::string_view kDefaultModule = "whois";
// A module's own bound on its probe when its file names none.
inline constexpr std::chrono::milliseconds kModuleTimeout{10'000};

struct Module {
  RequestOptions request{};        // the port, the query line, the texts and all
  std::list<std::string> texts{};  // where request.expected's views point
  std::chrono::milliseconds timeout = kModuleTimeout;
};

// An address range of the allow-list: a family's address bytes and the bits of them that count.
struct Range {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  int prefix = 0;
};

// What a configuration allows: every target when it has no list, else the names (compared
// without regard to case, a final dot aside) and the addresses in its ranges. A name target is
// matched by name, never by what it resolves to: the probe looks it up again, and a second answer
// need not be the first.
struct AllowList {
  bool any = true;
  std::vector<std::string> names{};
  std::vector<Range> ranges{};
  bool allows(std::string_view target) const;
};

struct Config {
  std::map<std::string, Module, std::less<>> modules{};
  AllowList allow{};
};

// The configuration of the built-in module alone.
std::shared_ptr<const Config> builtInConfig();

// Reads the file whole: its modules (the built-in one unless the file redefines it) and its
// allow-list. On a refusal, null and in why the reason, "FILE: ..." in one line.
std::shared_ptr<const Config> loadConfig(const std::string& path, std::string& why);

// A Prometheus duration ("10s", "1m30s", "500ms") in milliseconds; false when it is none.
bool parseDuration(std::string_view text, std::chrono::milliseconds& out);

}  // namespace zentu
