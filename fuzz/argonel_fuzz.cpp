// Fuzzes the flag package's parsing with arbitrary argument lists (NUL bytes separate them).
//
// The package ends the process with _exit after writing to standard output. The link wraps
// _exit and exit (-Wl,--wrap=...): while an input runs, the wrappers jump back here instead,
// so one process can run millions of inputs. Outside an input they pass through, so the
// fuzzer's own exits still work. Standard output goes to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "argonel"
#include "internal.h"

namespace {

std::jmp_buf inputExit;
volatile bool insideInput = false;

std::vector<std::string> splitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  return arguments;
}

// After a parse that returned, every key sits in exactly one of the three tables.
void checkTables() {
  std::map<std::string, int> seen;
  for (const auto& entry : argonel::internal::boolTable()) ++seen[entry.first];
  for (const auto& entry : argonel::internal::intTable()) ++seen[entry.first];
  for (const auto& entry : argonel::internal::stringTable()) ++seen[entry.first];
  for (const auto& entry : seen) {
    if (entry.second != 1) __builtin_trap();
  }
  // -s and --server share one key, so both names must answer alike.
  if (argonel::CheckString("s") != argonel::CheckString("server")) __builtin_trap();
  if (argonel::CheckInt("s") != argonel::CheckInt("server")) __builtin_trap();
  if (argonel::CheckBool("s") != argonel::CheckBool("server")) __builtin_trap();
}

}  // namespace

extern "C" {

[[noreturn]] void __real_exit(int status);   // NOLINT(bugprone-reserved-identifier)
[[noreturn]] void __real__exit(int status);  // NOLINT(bugprone-reserved-identifier)

[[noreturn]] void __wrap_exit(int status) {  // NOLINT(bugprone-reserved-identifier)
  if (insideInput) std::longjmp(inputExit, 1);
  __real_exit(status);
}

[[noreturn]] void __wrap__exit(int status) {  // NOLINT(bugprone-reserved-identifier)
  if (insideInput) std::longjmp(inputExit, 1);
  __real__exit(status);
}

// The jumps skip the destructors of the package's temporaries, so the memory they held is
// lost by design; the leak check at exit would only report that.
const char* __asan_default_options() { return "detect_leaks=0"; }  // NOLINT

int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) std::abort();
  ::close(devNull);
  return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built before setjmp and left unchanged after it, so its destructor still runs after a jump.
  const std::vector<std::string> arguments = splitArguments(data, size);
  argonel::internal::reset();
  if (setjmp(inputExit) == 0) {
    insideInput = true;
    argonel::Alias("s", "server", "sets the whois-server used to perform the check");
    argonel::internal::setArguments(arguments);
    argonel::ParseCommandLine();
    checkTables();
    const bool hasText = argonel::CheckString("server");
    const std::string server = argonel::GetString("server");  // ends the input when absent
    if (!hasText || server != argonel::internal::stringTable().at("s")) __builtin_trap();
  }
  insideInput = false;
  return 0;
}

}  // extern "C"
