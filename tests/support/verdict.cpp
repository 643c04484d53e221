// Checks a run's standard output, standard error and exit status against a verdict or a line.
#include "verdict.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

namespace zentu::testing {

// Compares what a captured run printed with expected text, through gtest expectations that record
// a mismatch and let the test go on. Numbers that differ from run to run are first read out of the
// output and held against the run's own clock readings. They are then put back into the expected
// text, so that the final comparison covers whole strings. One path handles two metric lines and a
// log record, another a single status line with performance data, and a third any text described
// by a shape with marks.
Verdict connectFailure(const std::string& address, const std::string& why) {
  return {.message = "ERROR: could not connect to " + address + ": " + why + "\n\n"};
}

Verdict sendFailure(const std::string& why) {
  // The fields not named keep their defaults, so expectVerdict demands availability 0, a duration
  // of 0 and status 2.
  return {.message = "ERROR: could not send data to whois: " + why + "\n\n"};
}

Verdict readFailure(const std::string& why) {
  return {.message = "ERROR: could not read data from whois: " + why + "\n\n"};
}

// The format gives 20 characters for a four-digit year, which is why the checks below cut 20
// characters off standard error to reach the message.
std::string header(std::time_t t) {
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  // The braces evaluate left to right, and strftime fills text before the string is built from it
  // and the returned length.
  return {text, std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local)};
}

std::int64_t expectVerdict(const Captured& run, const Verdict& want) {
  static const std::regex metrics(
      "zentu\\.whois\\.available (\\d+) (\\d+)\nzentu\\.whois\\.duration (\\d+) (\\d+)\n");
  std::smatch m;
  // Stays -1, and is returned so, when standard output is not the two metric lines.
  std::int64_t duration = -1;
  if (std::regex_match(run.out, m, metrics)) {
    const std::int64_t stamp = std::stoll(m[2]);
    duration = std::stoll(m[3]);
    EXPECT_GE(stamp, run.wallBefore);
    EXPECT_LE(stamp, run.wallAfter);
    if (want.measured) {
      EXPECT_LE(duration,
                std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count());
    } else {
      // The rebuilt text below then holds 0, so a run that printed another duration fails there.
      duration = 0;
    }
    const std::string t = std::to_string(stamp);
    // Both lines are rebuilt with the first line's stamp, so a second stamp that differs fails
    // here, as does a number with leading zeros.
    EXPECT_EQ(run.out, "zentu.whois.available " + std::to_string(want.available) + " " + t +
                           "\nzentu.whois.duration " + std::to_string(duration) + " " + t + "\n");
  } else {
    ADD_FAILURE() << "standard output is not two metric lines: \"" << run.out << "\"";
  }

  // The second in which the record was written is unknown, so every second of the run is tried;
  // rfind from position 0 is a prefix test.
  bool headerInRun = false;
  for (std::int64_t t = run.wallBefore; t <= run.wallAfter; ++t)
    headerInRun = headerInRun || run.err.rfind(header(static_cast<std::time_t>(t)), 0) == 0;
  EXPECT_TRUE(headerInRun) << "log header of \"" << run.err << "\"";
  // Text shorter than the header is compared whole, since substr would throw past the end.
  EXPECT_EQ(run.err.size() > 20 ? run.err.substr(20) : run.err, want.message);
  EXPECT_EQ(run.status, want.status);
  return duration;
}

// Looks at standard error alone; standard output and the exit status are left to the caller.
void expectRecord(const Captured& run, const std::string& text) {
  bool headerInRun = false;
  for (std::int64_t t = run.wallBefore; t <= run.wallAfter; ++t)
    headerInRun = headerInRun || run.err.rfind(header(static_cast<std::time_t>(t)), 0) == 0;
  EXPECT_TRUE(headerInRun) << "log header of \"" << run.err << "\"";
  EXPECT_EQ(run.err.size() > 20 ? run.err.substr(20) : run.err, text);
}

namespace {

// shape as a regular expression: its text escaped, each mark a group of the digits it stands for.
std::string shapePattern(const std::string& shape, std::vector<std::string>& marks) {
  static const std::regex mark("\\{(T|MS|S|P)\\}");
  std::string pattern;
  std::size_t at = 0;
  for (std::sregex_iterator it(shape.begin(), shape.end(), mark), end; it != end; ++it) {
    for (std::size_t i = at; i < static_cast<std::size_t>(it->position()); ++i) {
      // Escaping keeps literal text literal, and a parenthesis in it from opening a group, which
      // would shift the group numbers.
      if (std::strchr("\\^$.|?*+()[]{}", shape[i]) != nullptr) pattern += '\\';
      pattern += shape[i];
    }
    const std::string name = (*it)[1];
    // Marks are stored in the order of their groups, so marks[i] belongs to group i + 1. The shape
    // "took {MS} ms." gives the pattern "took (\d+) ms\." and the single mark MS.
    marks.push_back(name);
    pattern += name == "S" ? "(\\d+\\.\\d{6})" : name == "P" ? "(\\d+\\.\\d{3})" : "(\\d+)";
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  // The text after the last mark, or the whole shape when it has none.
  for (std::size_t i = at; i < shape.size(); ++i) {
    if (std::strchr("\\^$.|?*+()[]{}", shape[i]) != nullptr) pattern += '\\';
    pattern += shape[i];
  }
  return pattern;
}

}  // namespace

void expectShaped(const std::string& seen, const std::string& shape, const Captured& run) {
  std::vector<std::string> marks;
  std::smatch m;
  // shapePattern fills marks while the pattern is built, before the match is tried. The match must
  // cover all of seen.
  if (!std::regex_match(seen, m, std::regex(shapePattern(shape, marks)))) {
    ADD_FAILURE() << "\"" << seen << "\" has not the shape \"" << shape << "\"";
    return;
  }
  std::string start;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::string value = m[i + 1];
    if (marks[i] == "T") {
      // The first {T} sets the value that later ones must repeat. {S} and {P} are checked by the
      // pattern alone.
      if (start.empty()) start = value;
      EXPECT_EQ(value, start) << "every {T} is the probe's start";
      EXPECT_GE(std::stoll(value), run.wallBefore);
      EXPECT_LE(std::stoll(value), run.wallAfter);
    } else if (marks[i] == "MS") {
      EXPECT_LE(std::stoll(value),
                std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed).count());
    }
  }
}

std::vector<std::string> environment(const char* tz) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  if (tz != nullptr) env.push_back(std::string("TZ=") + tz);
  return env;
}

Captured runCheckWith(const std::string& program, const std::vector<std::string>& arguments,
                      const Confines& confines) {
  return runProgram(program, arguments, environment(), confines);
}

Line lineConnectFailure(const std::string& address, const std::string& why,
                        const std::string& timeout) {
  return {.description = "could not connect to " + address + ": " + why, .timeout = timeout};
}

Line lineSendFailure(const std::string& why) {
  return {.description = "could not send data to whois: " + why};
}

Line lineReadFailure(const std::string& why, const std::string& timeout) {
  return {.description = "could not read data from whois: " + why, .timeout = timeout};
}

std::string fixed(std::int64_t value, int decimals) {
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Adding scale keeps the fraction's leading zeros: for (1234, 6) the sum is 1001234, and
  // dropping its first digit leaves "001234". The value must not be negative.
  return std::to_string(value / scale) + "." + std::to_string(value % scale + scale).substr(1);
}

namespace {

// The phases' labels, in their order in the line.
const char* const kPhaseLabels[] = {"time_resolve", "time_connect", "time_firstbyte",
                                    "time_transfer"};

}  // namespace

Phases linePhases(const std::string& out) {
  const std::string first = out.substr(0, out.find('\n'));
  Phases phases{-1, -1, -1, -1};
  for (std::size_t i = 0; i < phases.size(); ++i) {
    // The leading space ties the label to the start of a field, and exactly six decimals let the
    // fraction count as microseconds: "0.003456" gives 3456.
    const std::regex value(std::string(" ") + kPhaseLabels[i] + "=(\\d+)\\.(\\d{6})s;");
    std::smatch m;
    if (std::regex_search(first, m, value))
      phases[i] = std::stoll(m[1]) * 1'000'000 + std::stoll(m[2]);
  }
  return phases;
}

namespace {

// " time_resolve=...s;;;0.000000 ... size=NB;;;0" for the phases read from the line, which must
// add up to the response time us.
std::string extendedPerfdata(const std::string& first, std::size_t size, std::int64_t us) {
  // The phases come from the line under test, so their values are held only by the sum below,
  // while the rebuilt text checks their order and format.
  const Phases phases = linePhases(first);
  std::string text;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    text += std::string(" ") + kPhaseLabels[i] + "=" + fixed(phases[i], 6) + "s;;;0.000000";
    sum += phases[i];
  }
  EXPECT_EQ(sum, us) << "the phases add up to the response time: " << first;
  return text + " size=" + std::to_string(size) + "B;;;0";
}

// The response time as the status line shows it against the thresholds "W;C" of the performance
// data: cut to milliseconds, or to the first of 4 to 6 decimals at which it stands to each
// threshold as the time itself does.
std::string statusTime(std::int64_t us, const std::string& thresholds) {
  std::vector<std::int64_t> limits;
  static const std::regex seconds("(\\d+)\\.(\\d{6})");
  for (std::sregex_iterator it(thresholds.begin(), thresholds.end(), seconds), end; it != end; ++it)
    limits.push_back(std::stoll((*it)[1]) * 1'000'000 + std::stoll((*it)[2]));
  std::int64_t scale = 1000;
  int decimals = 3;
  // Example: 1000400 us against a threshold of 1.000000 cuts to 1.000 at first, which looks equal
  // though the time is greater. At four decimals it is 1.0004, greater as well, and the loop
  // stops. With no thresholds three decimals do; at six the time is uncut.
  for (; decimals < 6; ++decimals, scale /= 10) {
    const std::int64_t shown = us / scale * scale;
    if (std::all_of(limits.begin(), limits.end(), [&](std::int64_t t) {
          return (shown > t) == (us > t) && (shown == t) == (us == t);
        }))
      break;
  }
  return fixed(us / scale, decimals);
}

}  // namespace

std::int64_t expectLine(const Captured& run, const Line& want) {
  static const std::regex time("\\|time=(\\d+)\\.(\\d{6})s;");
  static const std::regex attemptTime("\\d+\\.\\d{6} s");
  const std::size_t end = run.out.find('\n');
  // Keeps the newline, so that a line without one fails the comparison below.
  const std::string first = run.out.substr(0, end == std::string::npos ? end : end + 1);
  std::smatch m;
  std::int64_t us = 0;
  // Nothing is read for an unmeasured line; a time field in it still fails the whole-line
  // comparison.
  if (!want.measured) {
  } else if (std::regex_search(first, m, time)) {
    us = std::stoll(m[1]) * 1'000'000 + std::stoll(m[2]);
    EXPECT_LE(us, run.elapsed.count()) << run.out;
  } else {
    ADD_FAILURE() << "no response time in \"" << run.out << "\"";
  }
  const std::string perfTime = want.measured ? "time=" + fixed(us, 6) + "s;" + want.thresholds +
                                                   ";0.000000;" + want.timeout + " "
                                             : "";
  const std::string extended =
      want.extendedSize ? extendedPerfdata(first, *want.extendedSize, us) : "";
  EXPECT_EQ(first, "WHOIS " + want.state + " - " + want.description +
                       (want.alive ? " in " + statusTime(us, want.thresholds) + " s" : "") + "|" +
                       perfTime + "available=" + (want.alive ? "1" : "0") + ";;;0;1" + extended +
                       "\n");
  // The seconds in the long output vary between runs, so each is replaced by T before comparing.
  EXPECT_EQ(std::regex_replace(run.out.substr(first.size()), attemptTime, "T s"), want.longOutput);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, want.status);
  return us;
}

Captured runPluginWith(const std::string& program, const std::vector<std::string>& arguments,
                       const Confines& confines) {
  return runProgram(program, arguments, {"PATH=/usr/bin:/bin"}, confines);
}

}  // namespace zentu::testing
