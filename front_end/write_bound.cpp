// The write bound as an interval timer whose signal interrupts a blocked write.
#include "write_bound.h"

#include <sys/time.h>

#include "write_all.h"

namespace zentu {
namespace {

void limitPassed(int) { writeLimitPassed = 1; }

timeval timevalOf(std::chrono::microseconds span) {
  return {.tv_sec = static_cast<time_t>(span.count() / 1'000'000),
          .tv_usec = static_cast<suseconds_t>(span.count() % 1'000'000)};
}

}  // namespace

WriteBound::WriteBound(std::chrono::milliseconds limit) {
  writeLimitPassed = 0;
  struct sigaction action {};
  action.sa_handler = limitPassed;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the blocked write returns
  sigaction(SIGALRM, &action, &previous_);
  const itimerval timer{.it_interval = timevalOf(std::chrono::milliseconds(100)),
                        .it_value = timevalOf(limit)};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

WriteBound::~WriteBound() {
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous_, nullptr);
  writeLimitPassed = 0;
}

}  // namespace zentu
