// Forks, captures both output streams through pipes, and waits with a bound.
#include "run.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <linux/audit.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

std::int64_t wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Reads both pipes to their end, killing the child if that takes too long.
void drain(pid_t child, int outFd, int errFd, Captured& captured) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > until) {
      if (child > 0) kill(child, SIGKILL);
      break;
    }
    if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Captured runChild(const std::function<int()>& body) {
  Captured captured;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return captured;
  captured.wallBefore = wallSeconds();
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    _exit(body());
  }
  close(out[1]);
  close(err[1]);
  drain(child, out[0], err[0], captured);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  captured.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  captured.wallAfter = wallSeconds();
  captured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return captured;
}

namespace {

// The audit architecture the kernel stamps on this program's system calls, which the filter must
// check before it reads a call's number: numbers differ between architectures, and a 32-bit
// program on a 64-bit kernel (i386 on amd64) makes the 32-bit calls. It is the compiler's
// target, not the machine's.
constexpr std::uint32_t kAuditArch =
#if defined(__x86_64__)
    // x32 as well: its calls carry __X32_SYSCALL_BIT in their number, as its __NR_ values do.
    AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    AUDIT_ARCH_I386;
#elif defined(__aarch64__) && defined(__AARCH64EL__)
    AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && defined(__ARMEL__)
    AUDIT_ARCH_ARM;
#elif defined(__arm__) && defined(__ARMEB__)
    AUDIT_ARCH_ARMEB;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
    AUDIT_ARCH_PPC64;
#elif defined(__powerpc__)
    AUDIT_ARCH_PPC;
#elif defined(__s390x__)
    AUDIT_ARCH_S390X;
#elif defined(__riscv) && __riscv_xlen == 64
    AUDIT_ARCH_RISCV64;
#elif defined(__loongarch64)
    AUDIT_ARCH_LOONGARCH64;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
    AUDIT_ARCH_MIPSEL64;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIN32
    AUDIT_ARCH_MIPSEL64N32;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIO32
    AUDIT_ARCH_MIPSEL;
#else
#error "no seccomp audit architecture known for this target: add it to the table"
#endif

#ifdef __NR_socketcall
// Where the low 32 bits of a call's first argument lie in seccomp_data (a 64-bit field).
constexpr std::uint32_t kFirstArgument =
    offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
#endif

#ifdef __NR_socketcall
constexpr std::size_t kFilterLength = 11;
#else
constexpr std::size_t kFilterLength = 7;
#endif

// A seccomp filter that fails every send on a socket with error: sendto, the call send makes,
// and where the architecture has the socketcall multiplexer (i386, s390x, 32-bit powerpc), its
// SYS_SEND and SYS_SENDTO, which a C library built for kernels older than 4.3 makes instead.
// A call of any other architecture ends the process, as a filter must not let it by unread.
std::array<sock_filter, kFilterLength> sendFilterCode(int error) {
  return {{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_socketcall
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socketcall, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgument),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_SEND, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_SENDTO, 0, 1),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 0, 1),
#endif
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
}

struct SendFilter {
  explicit SendFilter(int error)
      : code(sendFilterCode(error)), program{kFilterLength, code.data()} {}
  bool install() const {
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
  }
  std::array<sock_filter, kFilterLength> code;
  sock_fprog program;
};

}  // namespace

std::vector<char*> execArguments(const std::string& path,
                                 const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::vector<char*> execEnvironment(const std::vector<std::string>& environment) {
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return envp;
}

Captured runProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const Confines& confines) {
  // Everything the child needs is built before the fork: between fork and exec a child of a
  // threaded process must not allocate.
  std::vector<char*> argv = execArguments(path, arguments);
  std::vector<char*> envp = execEnvironment(environment);
  envp.pop_back();
  // Out of descriptors, UBSan's vptr check has none for its own readability test and fails any
  // object it has not checked before (see the file): such runs go without that check.
  static const std::string kNoVptrCheck =
      std::string("UBSAN_OPTIONS=suppressions=") + ZENTU_UBSAN_NO_DESCRIPTORS;
  if (kSanitized && confines.fileLimit > 0) envp.push_back(const_cast<char*>(kNoVptrCheck.c_str()));
  envp.push_back(nullptr);
  const rlimit files{static_cast<rlim_t>(confines.fileLimit),
                     static_cast<rlim_t>(confines.fileLimit)};
  // rlim_t has 32 bits on i386 and the other 32-bit targets: a limit past it is one the child
  // cannot take.
  const bool spaceFits = confines.addressSpace <= std::numeric_limits<rlim_t>::max();
  const rlimit space{static_cast<rlim_t>(confines.addressSpace),
                     static_cast<rlim_t>(confines.addressSpace)};
  const SendFilter filter(confines.sendError);
  return runChild([&] {
    if (confines.stderrFd >= 0 && dup2(confines.stderrFd, STDERR_FILENO) < 0) return 126;
    // Only the standard descriptors pass to the program, whatever the test runner left open.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if ((confines.fileLimit > 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) ||
        (confines.addressSpace > 0 && (!spaceFits || setrlimit(RLIMIT_AS, &space) != 0)) ||
        (confines.sendError != 0 && !filter.install()))
      return 126;
    execve(path.c_str(), argv.data(), envp.data());
    return 127;
  });
}

int startProgram(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, int errFd) {
  std::vector<char*> argv = execArguments(path, arguments);
  std::vector<char*> envp = execEnvironment(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitProgram(int pid, std::chrono::seconds limit) {
  const auto by = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= by) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool waitUntilBlockedOnStderr(int pid, std::chrono::seconds limit) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto by = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < by) {
    std::ifstream stat(proc + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    if (field != "S" && field != "D" && field != "R") return false;  // ended, or no such process
    // "NR FIRST-ARGUMENT ...", for a process inside a system call.
    std::ifstream syscall(proc + "/syscall");
    std::string number, first;
    if (syscall >> number >> first && number != "running" && first == "0x2") return true;
    usleep(2'000);
  }
  return false;
}

FullPipe::FullPipe() {
  if (pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  const std::string page(4096, 'x');
  for (int i = 0; i < 100'000 && write(ends_[1], page.data(), page.size()) > 0; ++i) {
  }
  for (int i = 0; i < 4096 && write(ends_[1], page.data(), 1) > 0; ++i) {
  }
  fcntl(ends_[1], F_SETFL, fcntl(ends_[1], F_GETFL) & ~O_NONBLOCK);
}

FullPipe::~FullPipe() {
  for (const int end : ends_)
    if (end >= 0) close(end);
}

Captured runHere(const std::function<int()>& body) {
  Captured captured;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return captured;
  // Room for everything the body writes, so that it never waits for the reader.
  fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  fcntl(err[1], F_SETPIPE_SZ, 1 << 20);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(out[1], STDOUT_FILENO);
  dup2(err[1], STDERR_FILENO);
  close(out[1]);
  close(err[1]);
  captured.wallBefore = wallSeconds();
  const auto started = std::chrono::steady_clock::now();
  captured.status = body();
  captured.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  captured.wallAfter = wallSeconds();
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  drain(-1, out[0], err[0], captured);
  close(out[0]);
  close(err[0]);
  return captured;
}

}  // namespace zentu::testing
