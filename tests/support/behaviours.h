// Server behaviours both front ends must report, each row with its one expected outcome, from
// which what zentu-whois must print and what check_zentu_whois must print both follow.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "outcome.h"
#include "run.h"
#include "servers.h"
#include "verdict.h"

namespace zentu::testing {

struct Behaviour {
  const char* name;
  std::string host = "127.0.0.2";  // the -s and -H value
  Loopback loopback{};
  Confines confines{};
  std::vector<std::string> environment{};      // besides PATH and TZ, as in "LANG=C.UTF-8"
  bool madeLocales = false;                    // LOCPATH names the locales the tests make
  std::vector<std::string> checkArguments{};   // instead of -s host
  std::vector<std::string> pluginArguments{};  // instead of -H host
  Expected outcome{};                          // of both front ends
  std::string thresholds = ";";                // "W;C" in check_zentu_whois's performance data
  Contact contact = Contact::kQuery;
  std::chrono::milliseconds minDuration{0};  // of the reported response time
  std::chrono::milliseconds minElapsed{0};
  std::chrono::milliseconds maxElapsed{std::chrono::seconds(5)};
  // Whether the row runs under the sanitizers, whose runtime needs descriptors of its own.
  bool sanitized = true;
};

const std::vector<Behaviour>& serverBehaviours();

// What zentu-whois -s host and check_zentu_whois -H host must print for the row's outcome.
Verdict checkVerdict(const Behaviour& row);
Line pluginLine(const Behaviour& row);

enum class FrontEnd { kCheck, kPlugin };

// Runs the row through the front end, the executable at program, on the row's stage, and checks
// what it printed, the response time it reported, how long it ran and what the server read.
void expectBehaviour(const Behaviour& row, FrontEnd front, const std::string& program);

// Runs the row through the probe itself, in the driver at driver, on the row's stage, and checks
// the outcome's row and failure, its response time, how long it ran and what the server read.
void expectProbeOutcome(const Behaviour& row, const std::string& driver);

inline void PrintTo(const Behaviour& row, std::ostream* os) { *os << row.name; }

}  // namespace zentu::testing
