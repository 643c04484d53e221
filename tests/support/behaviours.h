// Server behaviours both front ends must report, each row with what zentu-whois must print and
// what check_zentu_whois must print.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"
#include "servers.h"
#include "verdict.h"

namespace zentu::testing {

struct Behaviour {
  const char* name;
  std::string host;  // the -s and -H value
  Loopback loopback{};
  Confines confines{};
  std::vector<std::string> environment{};      // besides PATH and TZ, as in "LANG=C.UTF-8"
  bool madeLocales = false;                    // LOCPATH names the locales the tests make
  std::vector<std::string> checkArguments{};   // instead of -s host
  std::vector<std::string> pluginArguments{};  // instead of -H host
  Verdict check;                               // zentu-whois -s host
  Line plugin;                                 // check_zentu_whois -H host
  Contact contact = Contact::kQuery;
  std::chrono::milliseconds minDuration{0};  // of the reported response time
  std::chrono::milliseconds minElapsed{0};
  std::chrono::milliseconds maxElapsed{std::chrono::seconds(5)};
  // Whether the row runs under the sanitizers, whose runtime needs descriptors of its own.
  bool sanitized = true;
};

const std::vector<Behaviour>& serverBehaviours();

// The row's environment: base and the row's own variables. False, with the test to be skipped,
// when the row's locales cannot be made.
bool addRowEnvironment(const Behaviour& row, std::vector<std::string>& base);

inline void PrintTo(const Behaviour& row, std::ostream* os) { *os << row.name; }

}  // namespace zentu::testing
