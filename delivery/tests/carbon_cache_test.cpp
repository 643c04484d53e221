// The Carbon sender against Debian's carbon-cache in the sandbox: the delivery ends at Carbon's
// own close, long before the grace, and Carbon stores both series.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "carbon.h"
#include "fd.h"
#include "probe.h"
#include "sandbox.h"

namespace zentu {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both the check that the program is installed and the execve use this path, so PATH plays no part
// in finding it.
constexpr const char* kCarbonCache = "/usr/bin/carbon-cache";

// carbon-cache with everything under folder and its plaintext listener on 127.0.0.1:2003, for
// as long as it lives; ended by its process id.
class CarbonCache {
 public:
  // Writes the whole configuration first and forks last. The object must outlive each use of the
  // listener, as its destructor ends the process.
  explicit CarbonCache(const fs::path& folder) : folder_(folder) {
    // The log folder has to exist before the fork, because the child opens console.log in it.
    fs::create_directories(folder / "storage/whisper");
    fs::create_directories(folder / "log");
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // carbon-cache starts to read it.
    std::ofstream(folder / "carbon.conf")
        << "[cache]\nSTORAGE_DIR = " << (folder / "storage/").string()
        << "\nLOCAL_DATA_DIR = " << (folder / "storage/whisper/").string()
        << "\nWHITELISTS_DIR = " << (folder / "storage/lists/").string()
        << "\nCONF_DIR = " << (folder.string() + "/")
        << "\nLOG_DIR = " << (folder / "log/").string() << "\nPID_DIR = " << (folder.string() + "/")
        << "\nUSER =\nDATABASE = whisper\nENABLE_TAGS = False\nMAX_CACHE_SIZE = inf\n"
           "MAX_UPDATES_PER_SECOND = inf\nMAX_CREATES_PER_MINUTE = inf\n"
           "LINE_RECEIVER_INTERFACE = 127.0.0.1\nLINE_RECEIVER_PORT = 2003\n"
           "ENABLE_UDP_LISTENER = False\nPICKLE_RECEIVER_INTERFACE = 127.0.0.1\n"
           "PICKLE_RECEIVER_PORT = 2004\nCACHE_QUERY_INTERFACE = 127.0.0.1\n"
           "CACHE_QUERY_PORT = 7002\nENABLE_MANHOLE = False\nCARBON_METRIC_INTERVAL = 0\n";
    // Every metric matches, and keeps one point a second for an hour.
    std::ofstream(folder / "storage-schemas.conf") << "[all]\npattern = .*\nretentions = 1s:1h\n";
    std::ofstream(folder / "storage-aggregation.conf")
        << "[all]\npattern = .*\nxFilesFactor = 0\naggregationMethod = average\n";
    std::vector<std::string> words = {kCarbonCache,
                                      "--config=" + (folder / "carbon.conf").string(),
                                      "--pidfile=" + (folder / "carbon.pid").string(),
                                      "--logdir=" + (folder / "log").string(),
                                      "--nodaemon",
                                      "start"};
    // The pointers lead into the strings of words, which must neither change nor go away before
    // execve; the null pointer ends the list as execve requires.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string console = (folder / "log/console.log").string();
    char path[] = "PATH=/usr/bin:/bin";
    char locale[] = "LC_ALL=C.UTF-8";
    // The child gets just these two variables, so the environment of whoever runs the test cannot
    // change how carbon-cache behaves.
    char* envp[] = {path, locale, nullptr};
    // The strings and arrays are built before this point, leaving the child only system calls to
    // make. A failed fork gives -1, which started() reports and the destructor passes over.
    pid_ = fork();
    if (pid_ == 0) {
      // The descriptor itself closes on execve, but its copies made by dup2 do not inherit that
      // flag, so output and errors still reach the log.
      const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execve(kCarbonCache, argv.data(), envp);
      // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
      // from the test process, which exit would run and flush a second time.
      _exit(127);
    }
  }
  ~CarbonCache() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits up to 500 times 10 ms, about 5 s, for an orderly end. The waitpid that finds the
    // process ended also reaps it.
    for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(10ms);
    // Still 0 only while the process runs. Once the loop has reaped it, waitpid gives -1, so
    // SIGKILL is never sent to a process id that may have been given to another process.
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
};

// Whether anything listens on 127.0.0.1:2003 yet; the connection is closed at once.
bool listening() {
  const Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(2003);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The condition is tested before the clock, so it runs at least once, and once more after the last
// sleep. The steady clock keeps changes of the system time out of the limit.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto by = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= by) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(Carbon, RealCarbonCache) {
  if (!testing::sandboxReady()) return;
  if (access(kCarbonCache, X_OK) != 0)
    return testing::reportMissing("carbon-cache", "graphite-carbon is not installed");
  // A writable array, since mkdtemp puts the folder's real name in place of the X's.
  char pattern[] = "/tmp/zentu-delivery-carbon-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  {
    // This inner block ends carbon-cache before the folder is removed, so that it does not write
    // into a tree being deleted.
    CarbonCache carbon(folder);
    ASSERT_TRUE(carbon.started());
    ASSERT_TRUE(waitFor(listening, 60s)) << "carbon-cache did not listen";
    // The present time, because the schema keeps just one hour and a fixed stamp would fall
    // outside it.
    const std::string stamp = std::to_string(wallClockSeconds());
    const std::string lines = "zentu.whois.whois_test.available 1 " + stamp +
                              "\nzentu.whois.whois_test.duration 3 " + stamp + "\n";
    std::string failure;
    const auto started = Clock::now();
    // The grace is 30 s within a 60 s deadline. A delivery that had to wait out the grace would
    // still succeed, so the time check below is what shows that Carbon closed its side.
    EXPECT_TRUE(sendToCarbon({.host = "127.0.0.1"}, lines, {Clock::now() + 60s, 60s}, failure, 30s))
        << failure;
    EXPECT_LT(Clock::now() - started, 30s) << "carbon-cache did not close at the end";
    // Each dot of a metric's path becomes a folder level: zentu.whois.whois_test.available is
    // stored as zentu/whois/whois_test/available.wsp.
    const fs::path series = folder / "storage/whisper/zentu/whois/whois_test";
    // Carbon writes from its cache some time after it has taken the lines, so the files are waited
    // for and not expected at once.
    EXPECT_TRUE(waitFor(
        [&] { return fs::exists(series / "available.wsp") && fs::exists(series / "duration.wsp"); },
        60s))
        << "carbon-cache stored no series";
  }
  // With an error code, a removal that fails neither throws nor fails the test.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace zentu
