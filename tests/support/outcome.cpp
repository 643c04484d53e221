// Runs the probe for its own tests and checks the outcome's row and failure.
#include "outcome.h"

#include <charconv>

#include <gtest/gtest.h>

namespace zentu::testing {

Probed probeHere(const std::string& whoisServer, const Limits& limits) {
  // The steady clock keeps the measured time free of changes to the system's time.
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = probe(whoisServer, limits);
  return {.row = outcome.row,
          .failure = outcome.failure,
          .responseMicroseconds = outcome.responseMicroseconds,
          .elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started)};
}

Probed probeInDriver(const std::string& driver, const std::string& server,
                     const std::vector<std::string>& environment, const Confines& confines) {
  const Captured run = runProgram(driver, {server}, environment, confines);
  Probed seen;
  // Covers the driver's whole process from its fork, not just the probe, and is cut to whole
  // milliseconds.
  seen.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(run.elapsed);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // "ROW MICROSECONDS FAILURE\n"
  int row = -1;
  const char* end = run.out.data() + run.out.size();
  auto [rowEnd, rowError] = std::from_chars(run.out.data(), end, row);
  // Steps over the separating space, but never past the end when the output stops after the row.
  const char* timeStart = rowEnd + (rowEnd < end ? 1 : 0);
  auto [timeEnd, timeError] = std::from_chars(timeStart, end, seen.responseMicroseconds);
  // The order matters: timeEnd is compared with end before it is read, and the row's range is
  // checked before the cast to Row. For "0 0 refused\n" the row is 0, the time 0 and the failure
  // "refused"; "0 0 \n" gives an empty failure.
  const bool parsed = rowError == std::errc() && timeError == std::errc() && timeEnd < end &&
                      *timeEnd == ' ' && run.out.ends_with('\n') && row >= 0 &&
                      row <= static_cast<int>(Row::kAlive);
  EXPECT_TRUE(parsed) << "the driver printed: " << run.out;
  if (!parsed) return seen;
  seen.row = static_cast<Row>(row);
  seen.failure.assign(timeEnd + 1, end - 1);
  return seen;
}

std::int64_t expectOutcome(const Probed& seen, const Expected& want) {
  // Compared as integers, so that a mismatch prints the two row numbers.
  EXPECT_EQ(static_cast<int>(seen.row), static_cast<int>(want.row));
  EXPECT_EQ(seen.failure, want.reason);
  // These two rows need a time above zero; with any other, it must be exactly 0.
  const bool read = want.row == Row::kAlive || want.row == Row::kNoMarker;
  if (read) {
    EXPECT_GT(seen.responseMicroseconds, 0);
  } else {
    EXPECT_EQ(seen.responseMicroseconds, 0);
  }
  return seen.responseMicroseconds;
}

}  // namespace zentu::testing
