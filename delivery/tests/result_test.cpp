// The result a metric front end reports, and the stage a probe stopped at.
#include "result.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// This must come through resultOf unchanged, whatever row and step the outcome has.
constexpr std::int64_t kStart = 1715954589;

// The step names the stage unless the time limit was reached, which overrides it: kConnectFailed
// at kLookup gives kLookup, but kTimeout with the limit set.
TEST(Result, StageOfOutcome) {
  struct Case {
    Row row;
    // The row alone does not settle the stage, since kConnectFailed is paired with both the lookup
    // and the connect step.
    Step step = Step::kNone;
    bool limitReached = false;
    Stage stage;
  };
  const Case cases[] = {
      {.row = Row::kAlive, .stage = Stage::kNone},
      {.row = Row::kConnectFailed, .step = Step::kLookup, .stage = Stage::kLookup},
      {.row = Row::kConnectFailed, .step = Step::kConnect, .stage = Stage::kConnect},
      {.row = Row::kConnectFailed,
       .step = Step::kLookup,
       .limitReached = true,
       .stage = Stage::kTimeout},
      {.row = Row::kConnectFailed,
       .step = Step::kConnect,
       .limitReached = true,
       .stage = Stage::kTimeout},
      {.row = Row::kNotSent, .step = Step::kSend, .stage = Stage::kSend},
      {.row = Row::kNotSent, .step = Step::kSend, .limitReached = true, .stage = Stage::kTimeout},
      {.row = Row::kNotRead, .step = Step::kReply, .stage = Stage::kReply},
      {.row = Row::kNotRead, .step = Step::kReply, .limitReached = true, .stage = Stage::kTimeout},
      {.row = Row::kNoMarker, .step = Step::kExpect, .stage = Stage::kExpect},
  };
  for (const Case& row : cases) {
    Outcome outcome;
    outcome.row = row.row;
    outcome.stoppedIn = row.step;
    outcome.limitReached = row.limitReached;
    outcome.startSeconds = kStart;
    // Only the alive row has a response time, so the last check of the loop shows both that 3999
    // is carried over and that 0 stays 0.
    outcome.responseMicroseconds = row.row == Row::kAlive ? 3999 : 0;
    const Result result = resultOf(outcome);
    // The name labels a failing check. It is empty for the alive row, and the timeout rows share
    // one name.
    const std::string name = std::string(stageName(row.stage));
    EXPECT_EQ(result.stopped, row.stage) << name;
    EXPECT_EQ(result.available, row.row == Row::kAlive) << name;
    EXPECT_EQ(result.startSeconds, kStart);
    EXPECT_EQ(result.responseMicroseconds, outcome.responseMicroseconds);
  }
  // Both arrays must keep the same order, as the loop pairs them by index and its bound of 7 is
  // their length. Stage::kNone has an empty name.
  const char* const names[] = {"", "lookup", "connect", "send", "reply", "expect", "timeout"};
  const Stage stages[] = {Stage::kNone,  Stage::kLookup, Stage::kConnect, Stage::kSend,
                          Stage::kReply, Stage::kExpect, Stage::kTimeout};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(stageName(stages[i]), names[i]);
}

}  // namespace
}  // namespace zentu
