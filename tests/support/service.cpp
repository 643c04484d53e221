// Starts, reaches, signals and reaps a long-running program under test.
#include "service.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd.h"
#include "run.h"

namespace zentu::testing {
namespace {

constexpr std::chrono::milliseconds kPoll{10};

// Each successful probe is a real connection, which the program sees as a client that sends
// nothing.
bool accepts(const std::string& address, int port) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace

Service::Service(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, ErrTo errTo) {
  // Everything that allocates is prepared before the fork: in a process with threads, the child
  // may only make async-signal-safe calls until execve.
  std::vector<char*> argv = execArguments(path, arguments);
  std::vector<char*> envp = execEnvironment(environment);
  const std::string out = folder_.path() + "/stdout", err = folder_.path() + "/stderr";
  int pipeEnds[2] = {-1, -1};
  if (errTo == ErrTo::kUnreadPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    // The reading end stays open here. If it were closed, the program's writes would fail with a
    // broken pipe instead of filling the pipe.
    unread_ = Fd(pipeEnds[0]);
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
  }
  pid_ = fork();
  if (pid_ == 0) {
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = errTo == ErrTo::kUnreadPipe
                          ? pipeEnds[1]
                          : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    // exitStatus() reports 126 when the redirection failed and 127 when execve did. The copies
    // dup2 makes at 1 and 2 stay open across execve.
    if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The test process blocks signals of its own in threads; the program starts with none.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
}

Service::~Service() {
  // A status_ of 0 or more means the process has been reaped and its id may belong to another one,
  // so it must not be signalled. Otherwise the waitpid after the kill leaves no zombie behind.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Service::listening(const std::string& address, int port, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (accepts(address, port)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid hands out a status only once, so it is kept for exitStatus(). An exit with 3 gives
      // 3; death by SIGTERM (15) gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

void Service::signal(int signal) const {
  if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

int Service::exitStatus(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  // If listening() has already reaped the program, the loop is skipped and the kept status
  // returned.
  while (status_ < 0 && std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return status_;
}

std::string Service::err() const {
  // With ErrTo::kUnreadPipe this file is never created, and the result is an empty string.
  std::ifstream in(folder_.path() + "/stderr", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Service::errHolds(const std::string& text, std::chrono::milliseconds wait) const {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The file is read afresh and searched before the deadline is checked, so even a wait of 0
    // looks once.
    if (err().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace zentu::testing
