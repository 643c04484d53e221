// A long-running program under test: started in the background, its standard error kept in a
// file, reached once it listens, signalled and waited for by its process id.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "folders.h"

namespace zentu::testing {

class Service {
 public:
  // Starts the executable with the arguments and environment; standard output and error go to
  // files of the test's own.
  Service(const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment);
  ~Service();  // kills the program if it still runs
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Whether it accepts TCP connections on the IPv4 address and port within wait (or exited).
  bool listening(const std::string& address, int port,
                 std::chrono::milliseconds wait = std::chrono::seconds(20));
  void signal(int signal) const;
  // Its exit status (128 + signal for a killed one) once it ended within wait, else -1.
  int exitStatus(std::chrono::milliseconds wait = std::chrono::seconds(20));
  // What it wrote to standard error so far.
  std::string err() const;
  // Waits (bounded by wait) until standard error holds text; returns whether it did.
  bool errHolds(const std::string& text,
                std::chrono::milliseconds wait = std::chrono::seconds(20)) const;
  pid_t pid() const { return pid_; }

 private:
  Folder folder_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace zentu::testing
