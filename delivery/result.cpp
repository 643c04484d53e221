// The result of a probe, its stage read from the outcome's row and failure.
#include "result.h"

namespace zentu {
namespace {

// Whether the failure is a time limit reached: the probe's steps word each as "... within the
// 10 s limit", and a connect that ran out of time before the last address as "... reached
// before trying every address".
bool limitReached(std::string_view failure) {
  return failure.find(" within the ") != std::string_view::npos ||
         failure.find(" reached before trying every address") != std::string_view::npos;
}

Stage stageOf(const Outcome& outcome) {
  if (outcome.row == Row::kAlive) return Stage::kNone;
  if (limitReached(outcome.failure)) return Stage::kTimeout;
  switch (outcome.row) {
    case Row::kConnectFailed:
      return outcome.failure.starts_with("lookup ") ||
                     outcome.failure.starts_with("invalid address")
                 ? Stage::kLookup
                 : Stage::kConnect;
    case Row::kNotSent:
      return Stage::kSend;
    case Row::kNotRead:
      return Stage::kReply;
    case Row::kNoMarker:
    case Row::kAlive:
      break;
  }
  return Stage::kExpect;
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
    case Stage::kNone:
      break;
  }
  return "";
}

Result resultOf(const Outcome& outcome) {
  return {.available = outcome.available(),
          .responseMicroseconds = outcome.responseMicroseconds,
          .startSeconds = outcome.startSeconds,
          .stopped = stageOf(outcome)};
}

}  // namespace zentu
