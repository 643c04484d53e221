// The Prometheus text of one probe, byte for byte and as promtool reads it, and the failures in
// a row carried from one file to the next.
#include "prometheus.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "result.h"
#include "run.h"
#include "sandbox.h"

namespace zentu {
namespace {

// The timestamp sample shows this value as whole seconds, with no fraction, unlike the durations.
constexpr std::int64_t kStart = 1715954589;

// The expected text for kAlive with 3500 microseconds elapsed: the response time of 3456 becomes
// 0.003456 and the elapsed time 0.003500. There is no failure_stage series, since the probe did
// not stop early.
const std::string kAliveText =
    "# HELP zentu_whois_available 1 when the last probe's reply held 'alive' (or the -e texts), "
    "else 0.\n"
    "# TYPE zentu_whois_available gauge\n"
    "zentu_whois_available{server=\"whois.example.net\"} 1\n"
    "# HELP zentu_whois_duration_seconds Response time of the last whois probe, present only when "
    "it read the whole reply, so that a failed probe pulls down no average or quantile.\n"
    "# TYPE zentu_whois_duration_seconds gauge\n"
    "zentu_whois_duration_seconds{server=\"whois.example.net\"} 0.003456\n"
    "# HELP zentu_whois_elapsed_seconds Seconds from the last whois probe's start to its verdict, "
    "failed or not, as the blackbox exporter's probe_duration_seconds.\n"
    "# TYPE zentu_whois_elapsed_seconds gauge\n"
    "zentu_whois_elapsed_seconds{server=\"whois.example.net\"} 0.003500\n"
    "# HELP zentu_whois_last_probe_timestamp_seconds Unix time at which the last whois probe "
    "started.\n"
    "# TYPE zentu_whois_last_probe_timestamp_seconds gauge\n"
    "zentu_whois_last_probe_timestamp_seconds{server=\"whois.example.net\"} 1715954589\n"
    "# HELP zentu_whois_failures_in_a_row Whois probes in a row that failed, up to and including "
    "the last one.\n"
    "# TYPE zentu_whois_failures_in_a_row gauge\n"
    "zentu_whois_failures_in_a_row{server=\"whois.example.net\"} 0\n";

// The expected text for a probe that stopped at connect. The duration series is left out along
// with its HELP and TYPE lines, and the stage series comes last. FailuresBefore also reads this
// text back as an old file, so the 3 in it is used by two tests.
const std::string kFailedText =
    "# HELP zentu_whois_available 1 when the last probe's reply held 'alive' (or the -e texts), "
    "else 0.\n"
    "# TYPE zentu_whois_available gauge\n"
    "zentu_whois_available{server=\"[::1]:4343\"} 0\n"
    "# HELP zentu_whois_elapsed_seconds Seconds from the last whois probe's start to its verdict, "
    "failed or not, as the blackbox exporter's probe_duration_seconds.\n"
    "# TYPE zentu_whois_elapsed_seconds gauge\n"
    "zentu_whois_elapsed_seconds{server=\"[::1]:4343\"} 10.000001\n"
    "# HELP zentu_whois_last_probe_timestamp_seconds Unix time at which the last whois probe "
    "started.\n"
    "# TYPE zentu_whois_last_probe_timestamp_seconds gauge\n"
    "zentu_whois_last_probe_timestamp_seconds{server=\"[::1]:4343\"} 1715954589\n"
    "# HELP zentu_whois_failures_in_a_row Whois probes in a row that failed, up to and including "
    "the last one.\n"
    "# TYPE zentu_whois_failures_in_a_row gauge\n"
    "zentu_whois_failures_in_a_row{server=\"[::1]:4343\"} 3\n"
    "# HELP zentu_whois_failure_stage Where the last whois probe stopped: lookup, connect, send, "
    "reply, expect or timeout.\n"
    "# TYPE zentu_whois_failure_stage gauge\n"
    "zentu_whois_failure_stage{server=\"[::1]:4343\",stage=\"connect\"} 1\n";

// No phase times are set here, so the Labels test expects 0.000000 for the resolve phase.
const Result kAlive{
    .available = true, .responseMicroseconds = 3456, .startSeconds = kStart, .replyRead = true};

// Elapsed time and failure count are passed beside the result, not within it: 10'000'001
// microseconds must come out as 10.000001, with all six decimals.
TEST(Prometheus, WholeText) {
  EXPECT_EQ(prometheusText({.server = "whois.example.net"}, kAlive, 3500, 0), kAliveText);
  EXPECT_EQ(prometheusText({.server = "[::1]:4343"},
                           {.startSeconds = kStart, .stopped = Stage::kConnect}, 10'000'001, 3),
            kFailedText);
}

// The labels of each series: server, then port off 43, then name when given, then the series'
// own; every series carries the same ones.
TEST(Prometheus, Labels) {
  const struct {
    const char* name;
    // A row that leaves out the port expects no port label, the same as the row that gives 43.
    ProbeLabels probe;
    // The exact text between the braces, already escaped: the server a"b appears with a backslash
    // before its quote. For the stage and phase series a further label follows it after a comma.
    std::string labels;
  } cases[] = {
      {.name = "port 43", .probe = {.server = "w", .port = 43}, .labels = "server=\"w\""},
      {.name = "another port",
       .probe = {.server = "w", .port = 4321},
       .labels = "server=\"w\",port=\"4321\""},
      {.name = "a name",
       .probe = {.server = "w", .name = "primary_1"},
       .labels = "server=\"w\",name=\"primary_1\""},
      {.name = "port and name",
       .probe = {.server = "a\"b", .port = 1, .name = "n"},
       .labels = "server=\"a\\\"b\",port=\"1\",name=\"n\""},
  };
  // A failed result is needed for the stage series; the duration and phase series are looked up in
  // a second text made from kAlive.
  const Result failed{.startSeconds = kStart, .stopped = Stage::kLookup};
  for (const auto& row : cases) {
    const std::string text = prometheusText(row.probe, failed, 7, 1);
    const std::string l = row.labels;
    // The leading line feed ties the match to the start of a line, and the brace right after the
    // labels rules out an additional label. The text begins with a HELP line, so even the first
    // sample has a line feed before it.
    EXPECT_NE(text.find("\nzentu_whois_available{" + l + "} 0\n"), std::string::npos) << row.name;
    EXPECT_NE(text.find("\nzentu_whois_elapsed_seconds{" + l + "} 0.000007\n"), std::string::npos)
        << row.name;
    EXPECT_NE(text.find("\nzentu_whois_last_probe_timestamp_seconds{" + l + "} 1715954589\n"),
              std::string::npos)
        << row.name;
    EXPECT_NE(text.find("\nzentu_whois_failures_in_a_row{" + l + "} 1\n"), std::string::npos)
        << row.name;
    EXPECT_NE(text.find("\nzentu_whois_failure_stage{" + l + ",stage=\"lookup\"} 1\n"),
              std::string::npos)
        << row.name;
    // The final true asks for the phase series, which the shorter calls leave out.
    const std::string phases = prometheusText(row.probe, kAlive, 3500, 0, true);
    EXPECT_NE(phases.find("\nzentu_whois_duration_seconds{" + l + "} 0.003456\n"),
              std::string::npos)
        << row.name;
    EXPECT_NE(phases.find("\nzentu_whois_phase_seconds{" + l + ",phase=\"resolve\"} 0.000000\n"),
              std::string::npos)
        << row.name;
  }
}

// Label values need backslash, quote and line feed escaped, or a host could end the label or the
// line early; other UTF-8 stays as it is. The fraction is padded to six digits, so 1 microsecond
// is 0.000001 and 12'000'001 are 12.000001.
TEST(Prometheus, LabelAndDuration) {
  struct Case {
    const char* name;
    std::string server;
    std::int64_t micro = 0;
    std::string line;  // the duration sample
  };
  const Case cases[] = {
      {.name = "backslash, quote, line feed",
       .server = "a\\b\"c\nd",
       .line = "zentu_whois_duration_seconds{server=\"a\\\\b\\\"c\\nd\"} 0.000000\n"},
      {.name = "UTF-8 kept",
       .server = "пример.рф",
       .micro = 1,
       .line = "zentu_whois_duration_seconds{server=\"пример.рф\"} 0.000001\n"},
      {.name = "whole seconds",
       .server = "w",
       .micro = 12'000'001,
       .line = "zentu_whois_duration_seconds{server=\"w\"} 12.000001\n"},
      {.name = "just under a second",
       .server = "w",
       .micro = 999'999,
       .line = "zentu_whois_duration_seconds{server=\"w\"} 0.999999\n"},
  };
  for (const Case& row : cases) {
    // The same number serves as response time and as elapsed time. The search cannot confuse them,
    // because each expected line names the duration series.
    const std::string text = prometheusText(
        {.server = row.server},
        {.available = true, .responseMicroseconds = row.micro, .replyRead = true}, row.micro, 0);
    // The whole text is added to the message, as a failed search alone would not show what was
    // written instead.
    EXPECT_NE(text.find(row.line), std::string::npos) << row.name << "\n" << text;
  }
}

// The count is read from the text of the previous file, and whatever does not hold a whole number
// in the right series counts as 0. The series name must match in full and a brace inside a quoted
// label must not end the labels. Of "5 1715954589000" the 5 is the value and the rest a timestamp.
// 18446744073709551616 is 2 to the power of 64, one more than the type can hold, and gives 0.
TEST(Prometheus, FailuresBefore) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t failures;
  };
  const Case cases[] = {
      {.name = "no old file", .text = "", .failures = 0},
      {.name = "a file this program wrote", .text = kFailedText, .failures = 3},
      {.name = "no labels", .text = "zentu_whois_failures_in_a_row 7\n", .failures = 7},
      {.name = "a brace and quote inside the label",
       .text = "zentu_whois_failures_in_a_row{server=\"a}\\\" 9\"} 4\n",
       .failures = 4},
      {.name = "a timestamp after the value",
       .text = "zentu_whois_failures_in_a_row{server=\"a\"} 5 1715954589000\n",
       .failures = 5},
      {.name = "the last line without its line end",
       .text = "x 1\nzentu_whois_failures_in_a_row{server=\"a\"} 6",
       .failures = 6},
      {.name = "a longer name", .text = "zentu_whois_failures_in_a_row_total 5\n", .failures = 0},
      {.name = "a comment", .text = "# zentu_whois_failures_in_a_row 5\n", .failures = 0},
      {.name = "negative", .text = "zentu_whois_failures_in_a_row -1\n", .failures = 0},
      {.name = "a fraction", .text = "zentu_whois_failures_in_a_row 1.5\n", .failures = 0},
      {.name = "past 64 bits",
       .text = "zentu_whois_failures_in_a_row 18446744073709551616\n",
       .failures = 0},
      {.name = "cut inside the label",
       .text = "zentu_whois_failures_in_a_row{server=\"a} 5\n",
       .failures = 0},
      {.name = "binary junk", .text = std::string("\0\xff\n\x01", 4), .failures = 0},
  };
  for (const Case& row : cases) EXPECT_EQ(failuresBefore(row.text), row.failures) << row.name;
}

// Probes in a row as the writer carries them through its files: the third failure in a row
// reads 3, the success after reads 0.
TEST(Prometheus, FailuresInARow) {
  const Result failed{.stopped = Stage::kTimeout};
  const Result alive{.available = true};
  // Empty at first, as when no file has been written yet, so the first failure counts as 1.
  std::string file;
  const Result sequence[] = {failed, failed, failed, alive, failed};
  const std::uint64_t expected[] = {1, 2, 3, 0, 1};
  for (int i = 0; i < 5; ++i) {
    // The old text has to be read before it is replaced below. At the third probe it holds 2,
    // which gives 3; the success writes 0, and the failure after it starts again at 1.
    const std::uint64_t now = failuresInARow(sequence[i], failuresBefore(file));
    EXPECT_EQ(now, expected[i]) << "probe " << i;
    // The new text becomes the old file of the next round, so the writer and the reader of the
    // count are tested against each other.
    file = prometheusText({.server = "w"}, sequence[i], 1, now);
  }
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  // At the largest value the count stays put. Wrapping round to 0 would make a failing server look
  // like one that has just answered.
  EXPECT_EQ(failuresInARow(failed, kMost), kMost);
}

TEST(Prometheus, PromtoolAcceptsTheText) {
  // Without an executable promtool the test ends here, before it has created a file.
  if (access("/usr/bin/promtool", X_OK) != 0)
    return testing::reportMissing("promtool", "/usr/bin/promtool is not installed");
  // This has to be a writable array, since mkstemp replaces the six X's in place with the name it
  // chose.
  char path[] = "/tmp/zentu-delivery-promtool-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the name is needed from here on: the stream below opens the path by itself.
  close(fd);
  // One result for each shape of the text: a success with duration and phases, and failures at two
  // different stages.
  const Result results[] = {
      kAlive,
      {.startSeconds = kStart, .stopped = Stage::kLookup},
      {.startSeconds = kStart, .stopped = Stage::kExpect},
  };
  for (const Result& result : results) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before promtool reads it. Opening it again for the next result empties
    // the file first. The server name puts every escaped character and some Cyrillic before the
    // real parser.
    std::ofstream(path) << prometheusText({.server = "a\\b\"c\nпример", .port = 4321, .name = "n"},
                                          result, 1234, 2, true);
    // A shell is used for the redirection, because promtool takes the metrics from standard input.
    // With exec the shell is replaced by promtool, so the status is promtool's own.
    const testing::Captured run =
        testing::runProgram("/bin/sh", {"-c", std::string("exec promtool check metrics < ") + path},
                            {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=/"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Any remark printed on either stream fails the test, even if the status is 0.
    EXPECT_EQ(run.out + run.err, "");
  }
  // The checks in the loop do not leave the function when they fail, so the file is removed in
  // that case too.
  unlink(path);
}

}  // namespace
}  // namespace zentu
