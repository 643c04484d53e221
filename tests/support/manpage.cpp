// Reading a man page's list of outcomes and its EXIT STATUS section, and holding each to the
// program's exit status.
#include "manpage.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace zentu::testing {

namespace {

// A page that cannot be opened fails the test without stopping it: the caller gets a stream that
// yields no lines, and so an empty list.
std::ifstream pageSource(const std::string& name) {
  std::ifstream file(std::string(ZENTU_MAN_DIR) + "/" + name + ".1.scd");
  EXPECT_TRUE(file.is_open()) << "no page " << name;
  return file;
}

}  // namespace

std::vector<ManOutcome> manOutcomes(const std::string& name) {
  std::ifstream file = pageSource(name);
  static const std::regex term("^\\*([^*]+)\\*");
  static const std::regex exitStatus("[Ee]xit ([0-9])");
  std::vector<ManOutcome> outcomes;
  std::string line;
  std::string current;
  std::smatch m;
  bool output = false;
  while (std::getline(file, line)) {
    // A line starting with "## " does not start with "# ", so a subheading leaves the section
    // open.
    if (line.starts_with("# ")) output = line == "# OUTPUT";
    if (!output) continue;
    if (std::regex_search(line, m, term)) {
      // A new term replaces one still waiting for its status, so a term whose text states none
      // yields no entry.
      current = m[1];
    } else if (line.empty() || line[0] != '\t') {
      // Text belongs to a term only while its lines are indented with a tab; a blank or unindented
      // line ends it.
      current.clear();
    } else if (!current.empty() && std::regex_search(line, m, exitStatus)) {
      outcomes.push_back({current, std::stoi(m[1])});
      // Clearing the term makes the first "exit N" count and later ones in the same text be
      // ignored.
      current.clear();
    }
  }
  return outcomes;
}

std::vector<ManExitStatus> manExitStatuses(const std::string& name) {
  std::ifstream file = pageSource(name);
  std::string section;
  std::string line;
  bool inside = false;
  while (std::getline(file, line)) {
    if (line.starts_with("# ")) inside = line == "# EXIT STATUS";
    // Lines are joined with a space, so a phrase the source breaks over two lines can still be
    // found as one.
    if (inside && !line.starts_with("# ")) section += line + " ";
  }
  static const std::regex entry("\\*([0-9]+)\\*");
  static const std::regex markup("\\*");
  static const std::regex space("\\s+");
  std::vector<ManExitStatus> statuses;
  std::size_t textStart = std::string::npos;
  // Fills in the text of the latest entry, which runs from textStart to end. The first call finds
  // no entry yet and returns before textStart is used. With "*0* OK *2* *CRITICAL* fails ", the
  // match on "*2*" stores "OK" for 0, and the call after the loop stores "CRITICAL fails" for 2.
  const auto flush = [&](std::size_t end) {
    if (statuses.empty()) return;
    std::string text = section.substr(textStart, end - textStart);
    text = std::regex_replace(std::regex_replace(text, markup, ""), space, " ");
    if (text.starts_with(" ")) text.erase(0, 1);
    if (text.ends_with(" ")) text.pop_back();
    statuses.back().text = text;
  };
  for (auto it = std::sregex_iterator(section.begin(), section.end(), entry);
       it != std::sregex_iterator(); ++it) {
    flush(it->position());
    statuses.push_back({std::stoi((*it)[1]), ""});
    textStart = it->position() + it->length();
  }
  // No further match closes the last entry, so the section's end does.
  flush(section.size());
  EXPECT_FALSE(statuses.empty()) << name << "(1) has no EXIT STATUS entries";
  return statuses;
}

void expectExitStatuses(const std::string& page, const std::vector<ExitSeen>& seen) {
  const std::vector<ManExitStatus> listed = manExitStatuses(page);
  std::vector<bool> reached(listed.size(), false);
  for (const ExitSeen& run : seen) {
    SCOPED_TRACE(run.run);
    std::vector<std::size_t> holding;
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (listed[i].text.find(run.entry) != std::string::npos) holding.push_back(i);
    // Words that fit no entry or several end the whole function here, before holding[0] is used;
    // later runs and the check for unreached entries are then skipped. Empty words are found in
    // every entry.
    ASSERT_EQ(holding.size(), 1u) << page << "(1)'s EXIT STATUS has " << holding.size()
                                  << " entries that say \"" << run.entry << "\"";
    reached[holding[0]] = true;
    EXPECT_EQ(run.status, listed[holding[0]].status)
        << page << "(1) gives *" << listed[holding[0]].status << "* for \"" << run.entry << "\"";
  }
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_TRUE(reached[i]) << "no run reached *" << listed[i].status << "* " << listed[i].text;
}

std::vector<ExitSeen> expectManOutcomes(const std::string& page, const std::string& program,
                                        const std::vector<OutcomeRun>& runs,
                                        const std::vector<std::string>& environment,
                                        std::string (*pick)(const Captured& run)) {
  const std::vector<ManOutcome> listed = manOutcomes(page);
  std::vector<bool> reached(listed.size(), false);
  std::vector<ExitSeen> statuses;
  for (const OutcomeRun& run : runs) {
    SCOPED_TRACE(run.name);
    Stage stage(run.loopback);
    const Captured seen = runProgram(program, run.arguments, environment, run.confines);
    // Recorded before the outcome is judged, so the result has one element for each run, in order,
    // even when its checks fail.
    statuses.push_back({run.name, run.exitEntry, seen.status});
    const std::string words = pick(seen);
    bool found = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // The term need only start the words: "ERROR: could not connect to" fits a longer line that
      // goes on with a host. Where several terms fit, each counts as reached and each must give
      // the run's status.
      if (words.rfind(listed[i].term, 0) != 0) continue;
      found = reached[i] = true;
      EXPECT_EQ(seen.status, listed[i].status) << page << "(1) says \"" << listed[i].term << "\"";
    }
    EXPECT_TRUE(found) << page << "(1) lists no outcome for \"" << words << "\"";
  }
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_TRUE(reached[i]) << "no run reached \"" << listed[i].term << "\"";
  return statuses;
}

}  // namespace zentu::testing
