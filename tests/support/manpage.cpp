// Reading a man page's list of outcomes and holding each to the program's exit status.
#include "manpage.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace zentu::testing {

std::vector<ManOutcome> manOutcomes(const std::string& name) {
  std::ifstream file(std::string(ZENTU_MAN_DIR) + "/" + name + ".1.scd");
  EXPECT_TRUE(file.is_open()) << "no page " << name;
  static const std::regex term("^\\*([^*]+)\\*");
  static const std::regex exitStatus("[Ee]xit ([0-9])");
  std::vector<ManOutcome> outcomes;
  std::string line;
  std::string current;
  std::smatch m;
  bool output = false;
  while (std::getline(file, line)) {
    if (line.starts_with("# ")) output = line == "# OUTPUT";
    if (!output) continue;
    if (std::regex_search(line, m, term)) {
      current = m[1];
    } else if (line.empty() || line[0] != '\t') {
      current.clear();
    } else if (!current.empty() && std::regex_search(line, m, exitStatus)) {
      outcomes.push_back({current, std::stoi(m[1])});
      current.clear();
    }
  }
  return outcomes;
}

void expectManOutcomes(const std::string& page, const std::string& program,
                       const std::vector<OutcomeRun>& runs,
                       const std::vector<std::string>& environment,
                       std::string (*pick)(const Captured& run)) {
  const std::vector<ManOutcome> listed = manOutcomes(page);
  std::vector<bool> reached(listed.size(), false);
  for (const OutcomeRun& run : runs) {
    SCOPED_TRACE(run.name);
    Stage stage(run.loopback);
    const Captured seen = runProgram(program, run.arguments, environment, run.confines);
    const std::string words = pick(seen);
    bool found = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (words.rfind(listed[i].term, 0) != 0) continue;
      found = reached[i] = true;
      EXPECT_EQ(seen.status, listed[i].status) << page << "(1) says \"" << listed[i].term << "\"";
    }
    EXPECT_TRUE(found) << page << "(1) lists no outcome for \"" << words << "\"";
  }
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_TRUE(reached[i]) << "no run reached \"" << listed[i].term << "\"";
}

}  // namespace zentu::testing
