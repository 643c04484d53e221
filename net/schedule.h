// The connect race's timetable, apart from sockets and lookups: when the next address may start,
// as a function of what has happened and when, so that it can be held to the millisecond.
#pragma once

#include <chrono>
#include <cstddef>

#include "deadline.h"

namespace zentu {

// The next start follows each attempt by the attempt delay while the time left allows it, else by
// an even share of the time left among the addresses waiting (the last keeps a share of its own),
// never by less than kMinAttemptDelay. An attempt that fails brings the next start to its end.
class Schedule {
 public:
  Schedule(Clock::time_point deadline, std::chrono::milliseconds attemptDelay)
      : deadline_(deadline), attemptDelay_(attemptDelay) {}

  // An attempt started at now and is in flight, with waiting addresses still to try.
  void started(Clock::time_point now, std::size_t waiting);
  // An attempt in flight failed at now: the next address need not wait for it.
  void failed(Clock::time_point now) { nextStart_ = now; }

  // Whether an address at hand may start now, with attempts in flight or none.
  bool due(Clock::time_point now, bool inFlight) const { return !inFlight || now >= nextStart_; }
  // When the loop must look again even if nothing happens: the deadline, or the moment the next
  // of the waiting addresses may start (readyAt, when the resolution lets them go).
  Clock::time_point wake(bool inFlight, std::size_t waiting, Clock::time_point readyAt) const;

  Clock::time_point nextStart() const { return nextStart_; }

 private:
  Clock::time_point deadline_;
  std::chrono::milliseconds attemptDelay_;
  Clock::time_point nextStart_ = Clock::time_point::min();
};

}  // namespace zentu
