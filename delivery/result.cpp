// The result of a probe, its stage the step the probe stopped in.
#include "result.h"

namespace zentu {
namespace {

Stage stageOf(const Outcome& outcome) {
  // The limit comes before the step, so a connect that ran out of time gives kTimeout, and
  // kConnect is left for one that failed by itself.
  if (outcome.limitReached) return Stage::kTimeout;
  switch (outcome.stoppedIn) {
    case Step::kLookup:
      return Stage::kLookup;
    case Step::kConnect:
      return Stage::kConnect;
    case Step::kSend:
      return Stage::kSend;
    case Step::kReply:
      return Stage::kReply;
    case Step::kExpect:
      return Stage::kExpect;
    case Step::kNone:
      // With no default label, a compiler that warns about unhandled enumerators can point out a
      // Step added later.
      break;
  }
  return Stage::kNone;
}

}  // namespace

std::string_view stageName(Stage stage) {
  switch (stage) {
    case Stage::kLookup:
      return "lookup";
    case Stage::kConnect:
      return "connect";
    case Stage::kSend:
      return "send";
    case Stage::kReply:
      return "reply";
    case Stage::kExpect:
      return "expect";
    case Stage::kTimeout:
      return "timeout";
    // prometheusText and graphiteLines write a stage only when it is not kNone, so this empty name
    // reaches no metric.
    case Stage::kNone:
      break;
  }
  return "";
}

Result resultOf(const Outcome& outcome) {
  return {.available = outcome.available(),
          .responseMicroseconds = outcome.responseMicroseconds,
          .startSeconds = outcome.startSeconds,
          .stopped = stageOf(outcome),
          .replyRead = outcome.replyRead(),
          .phaseMicroseconds = outcome.phaseMicroseconds()};
}

}  // namespace zentu
