// The pace of the connect race: the delay after each attempt, shortened near the deadline.
#include "schedule.h"

#include <algorithm>

#include "tuning.h"

namespace zentu {

using std::chrono::milliseconds;

void Schedule::started(Clock::time_point now, std::size_t waiting) {
  milliseconds delay = attemptDelay_;
  if (waiting > 0) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - now);
    const milliseconds share = left / static_cast<milliseconds::rep>(waiting + 1);
    delay = std::min(attemptDelay_, std::max(kMinAttemptDelay, share));
  }
  nextStart_ = now + delay;
}

Clock::time_point Schedule::wake(bool inFlight, std::size_t waiting,
                                 Clock::time_point readyAt) const {
  if (waiting == 0) return deadline_;
  return std::min(deadline_, inFlight ? std::max(readyAt, nextStart_) : readyAt);
}

}  // namespace zentu
