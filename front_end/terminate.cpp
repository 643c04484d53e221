// std::terminate's default handler for the front ends linked with the C++ runtime built in.
// The runtime's own one names the exception's type, which brings the symbol demangler and stdio
// into the program: 37 KB and six more C library functions for the loader to bind at every
// start. No exception is meant to leave the probe's steps, so this one says only that one did,
// or that there was none, and aborts as the runtime's does. Linked into each front end directly
// (the object library zentu_front_end), so that the runtime's definition is never pulled in.
#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "write_all.h"

namespace __gnu_cxx {  // NOLINT(bugprone-reserved-identifier): the runtime's name for it

// NOLINTNEXTLINE(bugprone-reserved-identifier)
[[noreturn]] void __verbose_terminate_handler() {
  const char* line = abi::__cxa_current_exception_type() != nullptr
                         ? "terminate called after throwing an exception\n"
                         : "terminate called without an active exception\n";
  zentu::writeAll(STDERR_FILENO, line);
  std::abort();
}

}  // namespace __gnu_cxx
