// A deadline passed to every wait, with the limit it stands for so failures can name it.
#pragma once

#include <chrono>
#include <string>

namespace zentu {

using Clock = std::chrono::steady_clock;

// Milliseconds until at, rounded up so that a wait never ends just short of it; 0 once it has
// passed.
inline int millisecondsUntil(Clock::time_point at) {
  const auto left = at - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

struct Deadline {
  Clock::time_point at;
  std::chrono::milliseconds limit;

  // The limit as a failure description names it: "10 s" or "300 ms".
  std::string describe() const {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  // Milliseconds left, rounded up so that a wait never ends just short of the deadline.
  int millisecondsLeft() const { return millisecondsUntil(at); }
};

}  // namespace zentu
