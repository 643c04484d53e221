// A long-running program under test: started in the background, its standard error kept in a
// file, reached once it listens, signalled and waited for by its process id.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "fd.h"
#include "folders.h"

namespace zentu::testing {

// Where the program's standard error goes: a file the test reads, or a pipe of one page that
// nobody reads, which fills up after a few lines.
enum class ErrTo { kFile, kUnreadPipe };

class Service {
 public:
  // Starts the executable with the arguments and environment; standard output goes to a file of
  // the test's own, standard error where errTo says.
  Service(const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment, ErrTo errTo = ErrTo::kFile);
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
  Fd unread_;  // the reading end of the unread pipe
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace zentu::testing
