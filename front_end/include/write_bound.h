// A bound on the writes to a descriptor that may take nothing: a standard error that is a pipe
// nobody reads must not hold a finished run forever.
#pragma once

#include <chrono>

#include <signal.h>

namespace zentu {

// While it lives, a write that blocks ends once limit has passed: an interval timer raises
// SIGALRM (handled without SA_RESTART, so that the blocked write returns EINTR) and writeAll
// stops retrying from then on. The timer fires again every 100 ms after the limit, so that a
// signal that came just before a write entered the system still has a successor to end it. Its
// end disarms the timer and puts SIGALRM's disposition back. For a one-shot front end's last
// writes: the process has one interval timer, and nothing else of it may be armed meanwhile.
class WriteBound {
 public:
  explicit WriteBound(std::chrono::milliseconds limit);
  ~WriteBound();
  WriteBound(const WriteBound&) = delete;
  WriteBound& operator=(const WriteBound&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace zentu
