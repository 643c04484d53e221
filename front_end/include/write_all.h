// The one way a front end hands a formatted line or record to the system: one write, retried
// only when a signal interrupted it, and not once a WriteBound's limit has passed. A failed or
// short write is left alone, as output errors do not change a verdict. Written without allocating,
// for the paths that run out of memory.
#pragma once

#include <cerrno>
#include <csignal>
#include <string_view>

#include <sys/uio.h>
#include <unistd.h>

namespace zentu {

// Set by a WriteBound's signal once its limit has passed (write_bound.h); 0 otherwise.
inline volatile std::sig_atomic_t writeLimitPassed = 0;

inline void writeAll(int fd, const iovec* pieces, int count) {
  while (writev(fd, pieces, count) < 0 && errno == EINTR && writeLimitPassed == 0) {
  }
}

inline void writeAll(int fd, std::string_view text) {
  while (write(fd, text.data(), text.size()) < 0 && errno == EINTR && writeLimitPassed == 0) {
  }
}

}  // namespace zentu
