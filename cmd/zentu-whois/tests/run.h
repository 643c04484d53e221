// Runs the check in a child process and captures what a scheduler would see of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zentu::testing {

struct Captured {
  std::string out;
  std::string err;
  int status = -1;              // exit status, or 128 + signal
  std::int64_t wallBefore = 0;  // Unix seconds around the run
  std::int64_t wallAfter = 0;
  std::chrono::milliseconds elapsed{0};
};

// Runs body in a forked child whose standard output and error go to pipes; the child exits with
// body's result. The child is killed if it runs longer than 60 s.
Captured runChild(const std::function<int()>& body);

// Runs body in this process with standard output and error sent to pipes for the duration; for
// steps that must not run in a child forked from the threaded test process.
Captured runHere(const std::function<int()>& body);

// Runs the executable with the arguments (without the program path) and environment.
Captured runProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment);

// The path of the executable under test (zentu-whois or check_zentu_whois), set by main.
const std::string& programPath();
void setProgramPath(const std::string& path);

}  // namespace zentu::testing
