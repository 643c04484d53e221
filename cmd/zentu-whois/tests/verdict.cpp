// Checks a run's standard output, standard error and exit status against a verdict.
#include "verdict.h"

#include <regex>

#include <gtest/gtest.h>

namespace zentu::testing {

Verdict connectFailure(const std::string& address, const std::string& why) {
  return {0, false, "ERROR: could not connect to " + address + ": " + why + "\n\n", 2};
}

Verdict readFailure(const std::string& why) {
  return {0, false, "ERROR: could not read data from whois: " + why + "\n\n", 2};
}

std::string header(std::time_t t) {
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  return {text, std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local)};
}

// Checks stdout, stderr and the exit status byte for byte; returns the reported response time.
// The log header must be a time within the run, formatted in the test process's own zone.
std::int64_t expectVerdict(const Captured& run, const Verdict& want) {
  static const std::regex metrics(
      "zentu\\.whois\\.available (\\d+) (\\d+)\nzentu\\.whois\\.duration (\\d+) (\\d+)\n");
  std::smatch m;
  std::int64_t duration = -1;
  if (std::regex_match(run.out, m, metrics)) {
    const std::int64_t stamp = std::stoll(m[2]);
    duration = std::stoll(m[3]);
    EXPECT_GE(stamp, run.wallBefore);
    EXPECT_LE(stamp, run.wallAfter);
    if (want.measured) {
      EXPECT_LE(duration, run.elapsed.count());
    } else {
      duration = 0;
    }
    const std::string t = std::to_string(stamp);
    EXPECT_EQ(run.out, "zentu.whois.available " + std::to_string(want.available) + " " + t +
                           "\nzentu.whois.duration " + std::to_string(duration) + " " + t + "\n");
  } else {
    ADD_FAILURE() << "standard output is not two metric lines: \"" << run.out << "\"";
  }

  bool headerInRun = false;
  for (std::int64_t t = run.wallBefore; t <= run.wallAfter; ++t)
    headerInRun = headerInRun || run.err.rfind(header(static_cast<std::time_t>(t)), 0) == 0;
  EXPECT_TRUE(headerInRun) << "log header of \"" << run.err << "\"";
  EXPECT_EQ(run.err.size() > 20 ? run.err.substr(20) : run.err, want.message);
  EXPECT_EQ(run.status, want.status);
  return duration;
}

std::vector<std::string> environment(const char* tz) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  if (tz != nullptr) env.push_back(std::string("TZ=") + tz);
  return env;
}

Captured runCheckWith(const std::vector<std::string>& arguments) {
  return runProgram(programPath(), arguments, environment());
}

}  // namespace zentu::testing
