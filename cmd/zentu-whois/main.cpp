// zentu-whois: probes one whois server and reports the verdict as metrics, a log record and the
// exit status.
#include <argonel>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include "address.h"
#include "check.h"
#include "constants.h"
#include "names.h"
#include "startup.h"
#include "write_all.h"

namespace {

// Until the probe begins there is no row to report a shortage of memory through, and the C++
// runtime may not even have the memory to throw: the run ends as it does when the loader cannot
// map the program, before any connection and without a signal.
[[noreturn]] void outOfMemoryBeforeTheProbe() {
  constexpr char kWhy[] = ": out of memory before the probe\n";
  iovec line[] = {{program_invocation_name, std::strlen(program_invocation_name)},
                  {const_cast<char*>(kWhy), sizeof kWhy - 1}};
  zentu::writeAll(STDERR_FILENO, line, 2);
  _exit(127);
}

// Installed before any other start-up code runs, the flag package's capture of the arguments
// among it; so is one malloc arena for every thread. A 32-bit glibc gives a new thread an arena of
// its own when a 1 MiB mapping with that alignment can be had (64 MiB on 64-bit systems, more than
// a run short of memory ever has), so whether a lookup thread takes one turns on where mmap places
// it; one that does takes the room held back for the name service's first set-up, which then fails
// an assertion (a signal) instead of the lookup. With one arena a run short of memory ends the same
// way wherever its mappings fall.
[[gnu::constructor(101)]] void handleOutOfMemoryFromTheStart() {
  mallopt(M_ARENA_MAX, 1);
  std::set_new_handler(outOfMemoryBeforeTheProbe);
}

}  // namespace

int main() {
  zentu::startUp();

  argonel::Alias(std::string(zentu::kServerShort), std::string(zentu::kServerLong),
                 std::string(zentu::kServerDescription));
  argonel::ParseCommandLine();
  // A name outside ASCII is looked up by its ASCII form.
  const std::string whoisServer =
      zentu::serverAddress(argonel::GetString(std::string(zentu::kServerLong)));
  // The time zone is loaded now, while memory is plentiful, so that the log record's header
  // can still be formatted when the probe leaves little.
  tzset();
  // From here on a failed allocation is the failure of the probe's step it happens in.
  std::set_new_handler(nullptr);
  return zentu::runCheck(whoisServer, zentu::Limits{});
}
