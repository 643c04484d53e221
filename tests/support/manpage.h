// The outcomes a man page lists with their exit status, and its EXIT STATUS section, read from its
// source, so that a test holds the page to what the program does.
#pragma once

#include <string>
#include <vector>

#include "run.h"
#include "servers.h"

namespace zentu::testing {

// One entry of a page's list that states an exit status: its term's first bold words, without
// markup ("ERROR: could not connect to", "WARNING"), and the status its text gives.
struct ManOutcome {
  std::string term;
  int status = -1;
};

// Every entry of the page's OUTPUT section (man/NAME.1.scd in the source tree) whose term, a
// line in bold, is followed by indented text that says "exit N" or "Exit N".
std::vector<ManOutcome> manOutcomes(const std::string& name);

// One entry of a page's EXIT STATUS section, "*2*" and its text or "*2* CRITICAL": the status,
// and the text with its markup and line breaks taken out.
struct ManExitStatus {
  int status = -1;
  std::string text;
};

// Every entry of the EXIT STATUS section of man/NAME.1.scd, in the page's order.
std::vector<ManExitStatus> manExitStatuses(const std::string& name);

// A run's exit status, and words of the page's EXIT STATUS entry its outcome falls under ("The
// probe failed").
struct ExitSeen {
  std::string run;
  std::string entry;
  int status = -1;
};

// Checks that each run ended with the status of the one entry of the page's EXIT STATUS whose
// text holds its words, and that every entry was reached.
void expectExitStatuses(const std::string& page, const std::vector<ExitSeen>& seen);

// A run that reaches one outcome: what stands on the loopback side, the arguments, the confines,
// and the words of the EXIT STATUS entry it falls under.
struct OutcomeRun {
  const char* name;
  Loopback loopback{};
  std::vector<std::string> arguments;
  Confines confines{};
  const char* exitEntry = "";
};

// Runs each of runs through program in environment, takes from each the words that name its
// outcome (what pick returns of the run's output), and checks that every one is an entry of the
// page that starts them, with the entry's exit status, and that every entry was reached. Returns
// each run's status with its exitEntry, for expectExitStatuses.
std::vector<ExitSeen> expectManOutcomes(const std::string& page, const std::string& program,
                                        const std::vector<OutcomeRun>& runs,
                                        const std::vector<std::string>& environment,
                                        std::string (*pick)(const Captured& run));

}  // namespace zentu::testing
