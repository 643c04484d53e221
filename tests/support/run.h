// Runs the check in a child process and captures what a scheduler would see of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTU_TESTS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZENTU_TESTS_SANITIZED 1
#endif

namespace zentu::testing {

// Whether the programs under test run with the sanitizers' runtime.
#ifdef ZENTU_TESTS_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

struct Captured {
  std::string out;
  std::string err;
  int status = -1;              // exit status, or 128 + signal
  std::int64_t wallBefore = 0;  // Unix seconds around the run
  std::int64_t wallAfter = 0;
  std::chrono::microseconds elapsed{0};  // from the fork to the child's end
};

// Runs body in a forked child whose standard output and error go to pipes; the child exits with
// body's result. The child is killed if it runs longer than 60 s.
Captured runChild(const std::function<int()>& body);

// Runs body in this process with standard output and error sent to pipes for the duration; for
// steps that must not run in a child forked from the threaded test process.
Captured runHere(const std::function<int()>& body);

// What a program is started under besides its arguments and environment.
struct Confines {
  int fileLimit = 0;               // its descriptor limit, or unchanged
  std::uint64_t addressSpace = 0;  // its address-space limit in bytes, or unchanged
  int sendError = 0;               // every send on a socket fails with this errno, or none
  // Standard error goes to this descriptor (a pipe filled to the brim that nobody reads, say)
  // instead of being captured; -1 to capture it.
  int stderrFd = -1;
};

// A pipe filled to the brim that nobody reads, for as long as it lives: a write to its write end
// (blocking, as a program inherits it) waits for room that never comes.
class FullPipe {
 public:
  FullPipe();
  ~FullPipe();
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;
  int writeEnd() const { return ends_[1]; }

 private:
  int ends_[2] = {-1, -1};
};

// The C lists that exec takes, each ended by nullptr, pointing into the given texts (which must
// outlive them): the path and then the arguments, and the environment's entries.
std::vector<char*> execArguments(const std::string& path,
                                 const std::vector<std::string>& arguments);
std::vector<char*> execEnvironment(const std::vector<std::string>& environment);

// Starts the executable with the arguments and environment without waiting for it, standard
// output to /dev/null and standard error to errFd; returns its process id, or -1.
int startProgram(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, int errFd);
// Waits for a started program, killing it once limit has passed; its exit status, or 128 + signal.
int waitProgram(int pid, std::chrono::seconds limit);

// Waits until the started program sits in a system call on standard error (a write that a full
// pipe holds); false when it ended first or limit passed.
bool waitUntilBlockedOnStderr(int pid, std::chrono::seconds limit);

// Runs the executable with the arguments (without the program path) and environment. A limit
// the child cannot take ends it with status 126.
Captured runProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const Confines& confines = {});

}  // namespace zentu::testing
