// zentu-whois-textfile end to end: the file node_exporter reads, byte for byte, the log record
// and the complaints on standard error, the exit status, for each row's whois server, folder and
// command line.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"
#include "folders.h"
#include "help_text.h"
#include "manpage.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

const std::string kProgram = PROGRAM_PATH;
const std::string kOk = "OK: whois replied 'alive'\n\n";

// The file of a probe of server, with the marks of expectShaped for what a run makes: the
// response time (seconds, "" for a probe without a whole reply), the elapsed time and the start.
// labels are what follows server="SERVER" in each label set (",port=\"4321\"").
std::string fileText(const std::string& server, int available, const std::string& seconds,
                     int failures, const std::string& stage = "", const std::string& phases = "",
                     const std::string& labels = "") {
  const std::string own = "server=\"" + server + "\"" + labels;
  const std::string set = "{" + own + "}";
  std::string text =
      "# HELP zentu_whois_available 1 when the last probe's reply held 'alive' (or the -e texts), "
      "else 0.\n"
      "# TYPE zentu_whois_available gauge\n"
      "zentu_whois_available" +
      set + " " + std::to_string(available) + "\n";
  if (!seconds.empty())
    text +=
        "# HELP zentu_whois_duration_seconds Response time of the last whois probe, present only "
        "when it read the whole reply, so that a failed probe pulls down no average or "
        "quantile.\n"
        "# TYPE zentu_whois_duration_seconds gauge\n"
        "zentu_whois_duration_seconds" +
        set + " " + seconds + "\n";
  text +=
      "# HELP zentu_whois_elapsed_seconds Seconds from the last whois probe's start to its "
      "verdict, failed or not, as the blackbox exporter's probe_duration_seconds.\n"
      "# TYPE zentu_whois_elapsed_seconds gauge\n"
      "zentu_whois_elapsed_seconds" +
      set +
      " {S}\n"
      "# HELP zentu_whois_last_probe_timestamp_seconds Unix time at which the last whois probe "
      "started.\n"
      "# TYPE zentu_whois_last_probe_timestamp_seconds gauge\n"
      "zentu_whois_last_probe_timestamp_seconds" +
      set +
      " {T}\n"
      "# HELP zentu_whois_failures_in_a_row Whois probes in a row that failed, up to and "
      "including the last one.\n"
      "# TYPE zentu_whois_failures_in_a_row gauge\n"
      "zentu_whois_failures_in_a_row" +
      set + " " + std::to_string(failures) + "\n";
  if (!stage.empty())
    text +=
        "# HELP zentu_whois_failure_stage Where the last whois probe stopped: lookup, connect, "
        "send, reply, expect or timeout.\n"
        "# TYPE zentu_whois_failure_stage gauge\n"
        "zentu_whois_failure_stage{" +
        own + ",stage=\"" + stage + "\"} 1\n";
  if (!phases.empty()) {
    text +=
        "# HELP zentu_whois_phase_seconds Phases of the last whois probe that read a reply, "
        "adding up to its duration.\n"
        "# TYPE zentu_whois_phase_seconds gauge\n";
    for (const char* phase : {"resolve", "connect", "firstbyte", "transfer"})
      text += "zentu_whois_phase_seconds{" + own + ",phase=\"" + phase + "\"} {S}\n";
  }
  return text;
}

// An old file as an earlier run left it, with its count of failures in a row.
std::string oldFile(const std::string& server, int failures) {
  std::string text = fileText(server, failures > 0 ? 0 : 1, "0.000100", failures);
  text.replace(text.find("{S}"), 3, "0.000200");
  return text.replace(text.find("{T}"), 3, "1715954589");
}

// Where the row's DIR is: a fresh folder, a small file system that fills up after the old file
// or turns read-only, a folder that does not exist, or a regular file.
enum class Dir { kFolder, kFullDisk, kReadOnly, kMissing, kFile };
// What the folder holds after the run: the new file, the old one, or nothing.
enum class Left { kNewFile, kOldFile, kNothing };

struct TextfileCase {
  const char* name;
  std::vector<std::string> arguments;  // followed by DIR unless noDir
  bool noDir = false;
  Loopback loopback{.server = "127.0.0.2"};
  Dir dir = Dir::kFolder;
  std::string node = "whois_test";
  std::string before{};  // the old file's text, or none
  std::string record = kOk;
  std::string complaint{};  // after the record; "{DIR}" stands for the folder
  int status = 0;
  Left left = Left::kNewFile;
  std::string file = fileText("whois.test", 1, "{S}", 0);
  Contact contact = Contact::kQuery;
  std::string query = kQueryBytes;
};

void PrintTo(const TextfileCase& c, std::ostream* os) { *os << c.name; }

TextfileCase refused(const char* name, std::vector<std::string> arguments, const std::string& why) {
  return {.name = name,
          .arguments = std::move(arguments),
          .before = oldFile("whois.test", 1),
          .record = "",
          .complaint = "zentu-whois-textfile: " + why + "\n",
          .status = 1,
          .left = Left::kOldFile,
          .contact = Contact::kNone};
}

// The probe's file withdrawn: nothing probed, nothing said, the folder empty.
TextfileCase withdrawn(const char* name, std::vector<std::string> arguments,
                       std::string node = "whois_test") {
  return {.name = name,
          .arguments = std::move(arguments),
          .node = std::move(node),
          .before = oldFile("whois.test", 2),
          .record = "",
          .left = Left::kNothing,
          .contact = Contact::kNone};
}

const std::string kCannotWrite = "zentu-whois-textfile: cannot write {DIR}/zentu-whois-";
const std::string kUtf8 = "HOST must be UTF-8 text: it is the value of the server label";

const TextfileCase kTextfileCases[] = {
    {.name = "Alive", .arguments = {"whois.test"}},
    {.name = "AliveAfterFailures", .arguments = {"whois.test"}, .before = oldFile("whois.test", 2)},
    {.name = "Dead",
     .arguments = {"127.0.0.3"},
     .loopback = {},
     .node = "127_0_0_3",
     .record = "ERROR: could not connect to 127.0.0.3:43: Connection refused\n\n",
     .status = 2,
     .file = fileText("127.0.0.3", 0, "", 1, "connect"),
     .contact = Contact::kNone},
    {.name = "FailuresInARowCarried",
     .arguments = {"missing.test"},
     .loopback = {},
     .node = "missing_test",
     .before = oldFile("missing.test", 2),
     .record = "ERROR: could not connect to missing.test:43: lookup missing.test: Name or service "
               "not known\n\n",
     .status = 2,
     .file = fileText("missing.test", 0, "", 3, "lookup"),
     .contact = Contact::kNone},
    {.name = "NoMarker",
     .arguments = {"whois.test"},
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"dead\r\n"}}},
     .record = "ERROR: whois did not reply 'alive'\n\n",
     .status = 2,
     .file = fileText("whois.test", 0, "{S}", 1, "expect")},
    {.name = "Phases",
     .arguments = {"-X", "whois.test"},
     .file = fileText("whois.test", 1, "{S}", 0, "", "phases")},
    {.name = "PortQueryExpect",
     .arguments = {"-p", "4321", "-q", "help", "--expect", "ready", "whois.test"},
     .loopback = {.server = "127.0.0.2",
                  .script = {.chunks = {"%rwhois V-1.5 ready\r\n"}},
                  .port = 4321},
     .node = "whois_test__4321",
     .record = "OK: whois replied 'ready'\n\n",
     .file = fileText("whois.test", 1, "{S}", 0, "", "", ",port=\"4321\""),
     .query = "help\r\n"},
    {.name = "NameAndPort",
     .arguments = {"-n", "primary-1_a", "--port=4321", "-X", "whois.test"},
     .loopback = {.server = "127.0.0.2", .port = 4321},
     .node = "primary-1_a",
     .file =
         fileText("whois.test", 1, "{S}", 0, "", "phases", ",port=\"4321\",name=\"primary-1_a\"")},
    {.name = "FullDiskWithdrawsTheOldFile",
     .arguments = {"whois.test"},
     .dir = Dir::kFullDisk,
     .before = oldFile("whois.test", 0),
     .complaint =
         kCannotWrite + "whois_test.prom: No space left on device; the old file is removed\n",
     .status = 1,
     .left = Left::kNothing},
    {.name = "ReadOnlyKeepsTheOldFile",
     .arguments = {"whois.test"},
     .dir = Dir::kReadOnly,
     .before = oldFile("whois.test", 0),
     .complaint = kCannotWrite +
                  "whois_test.prom: Read-only file system; the old file stays, as it cannot be "
                  "removed: Read-only file system\n",
     .status = 1,
     .left = Left::kOldFile},
    {.name = "MissingFolder",
     .arguments = {"whois.test"},
     .dir = Dir::kMissing,
     .complaint = kCannotWrite + "whois_test.prom: No such file or directory\n",
     .status = 1,
     .left = Left::kNothing},
    // No old file is there to speak of.
    {.name = "DirIsAFile",
     .arguments = {"whois.test"},
     .dir = Dir::kFile,
     .complaint = kCannotWrite + "whois_test.prom: Not a directory\n",
     .status = 1,
     .left = Left::kNothing},
    {.name = "ReadOnlyWithoutAnOldFile",
     .arguments = {"whois.test"},
     .dir = Dir::kReadOnly,
     .complaint = kCannotWrite + "whois_test.prom: Read-only file system\n",
     .status = 1,
     .left = Left::kNothing},
    withdrawn("WithdrawRemovesTheFile", {"--withdraw", "whois.test"}),
    {.name = "WithdrawNeverThere",
     .arguments = {"whois.test", "--withdraw"},
     .record = "",
     .left = Left::kNothing,
     .contact = Contact::kNone},
    withdrawn("WithdrawByPortAndName",
              {"--withdraw", "-q", "help", "-e", "x", "-A", "-X", "-p", "4321", "-n", "w", "--",
               "whois.test"},
              "w"),
    withdrawn("WithdrawByPort", {"--withdraw", "-p", "4321", "whois.test"}, "whois_test__4321"),
    {.name = "WithdrawFromAMissingFolder",
     .arguments = {"--withdraw", "whois.test"},
     .dir = Dir::kMissing,
     .record = "",
     .left = Left::kNothing,
     .contact = Contact::kNone},
    {.name = "WithdrawFromAFile",
     .arguments = {"--withdraw", "whois.test"},
     .dir = Dir::kFile,
     .record = "",
     .left = Left::kNothing,
     .contact = Contact::kNone},
    {.name = "WithdrawFromAReadOnlyFolder",
     .arguments = {"--withdraw", "whois.test"},
     .dir = Dir::kReadOnly,
     .before = oldFile("whois.test", 1),
     .record = "",
     .complaint = "zentu-whois-textfile: cannot remove {DIR}/zentu-whois-whois_test.prom: "
                  "Read-only file system\n",
     .status = 1,
     .left = Left::kOldFile,
     .contact = Contact::kNone},
    refused("HostNotUtf8", {"who\xffis"}, kUtf8),
    refused("HostOverlong", {"\xc0\xae"}, kUtf8),
    refused("HostSurrogate", {"\xed\xa0\x80"}, kUtf8),
    refused("HostPastU10FFFF", {"\xf4\x90\x80\x80"}, kUtf8),
    refused("HostFiveBytes", {"\xf8\x88\x80\x80\x80"}, kUtf8),
    refused("HostWithControlCharacter", {"who\nis"}, "HOST must not contain control characters"),
    refused("HostWithC1Control", {"whois\xc2\x85.example"},
            "HOST must not contain control characters"),
    refused("HostWithDirectionMark", {"who\xe2\x80\xaeis"},
            "HOST must not contain bidirectional marks"),
    refused("HostWithSlash", {"whois/test"},
            "HOST must not contain '/', which no host name or address has (a systemd instance "
            "name is made with systemd-escape)"),
    refused("BadPort", {"--port=65536", "whois.test"},
            "--port: '65536' is not a port number, 1 to 65535"),
    refused("UnknownOption", {"--timeout", "3", "whois.test"}, "unknown option --timeout"),
    refused("FlagWithValue", {"--all=yes", "whois.test"}, "option --all takes no value"),
    refused("BadName", {"--name", "a/b", "whois.test"},
            "--name: NAME must be 1 to 200 ASCII letters, digits, '-' and '_'"),
    refused("NoPrefix", {"--prefix=a", "whois.test"}, "unknown option --prefix"),
    [] {
      TextfileCase row = refused("WithdrawNeedsHost", {"--withdraw"},
                                 "usage: zentu-whois-textfile [--withdraw] [-p PORT] [-q QUERY] "
                                 "[-e TEXT]... [-A] [-X] [-n NAME] HOST [DIR]");
      row.noDir = true;
      return row;
    }(),
};

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
    if (entry.path().filename() != "filler") names.push_back(entry.path().filename());
  return names;
}

void replaceAll(std::string& text, const std::string& mark, const std::string& by) {
  for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
    text.replace(at, mark.size(), by);
}

// Runs the row against its whois server and folder, and checks what the program wrote and what
// the folder holds; returns the run, whose status the caller checks.
Captured leave(const TextfileCase& row) {
  Stage stage(row.loopback);
  std::optional<SmallDisk> disk;
  std::optional<Folder> folder;
  std::string dir = "/nonexistent/textfile";
  if (row.dir == Dir::kFullDisk || row.dir == Dir::kReadOnly) {
    dir = disk.emplace("64k").path();
  } else if (row.dir == Dir::kFolder) {
    dir = folder.emplace().path();
  } else if (row.dir == Dir::kFile) {
    dir = folder.emplace().path() + "/file";
    std::ofstream(dir) << "a file\n";
  }
  const std::string name = "zentu-whois-" + row.node + ".prom";
  if (!row.before.empty()) std::ofstream(dir + "/" + name) << row.before;
  if (row.dir == Dir::kFullDisk) disk->fill();
  if (row.dir == Dir::kReadOnly) {
    EXPECT_TRUE(disk->readOnly());
  }

  std::vector<std::string> arguments = row.arguments;
  if (!row.noDir) arguments.push_back(dir);
  Captured run = runProgram(kProgram, arguments, environment());
  std::string complaint = row.complaint;
  replaceAll(complaint, "{DIR}", dir);
  EXPECT_EQ(run.out, "");
  if (row.record.empty()) {
    EXPECT_EQ(run.err, complaint);
  } else {
    expectRecord(run, row.record + complaint);
  }
  if (row.dir != Dir::kMissing && row.dir != Dir::kFile) {
    EXPECT_EQ(namesIn(dir), row.left == Left::kNothing ? std::vector<std::string>{}
                                                       : std::vector<std::string>{name});
  }
  if (row.left == Left::kNewFile) {
    expectShaped(contentOf(dir + "/" + name), row.file, run);
  }
  if (row.left == Left::kOldFile) {
    EXPECT_EQ(contentOf(dir + "/" + name), row.before);
  }
  stage.expectContact(row.contact, row.query);
  return run;
}

class Textfile : public ::testing::TestWithParam<TextfileCase> {};

TEST_P(Textfile, LeavesTheFile) {
  if (!sandboxReady()) GTEST_SKIP();
  EXPECT_EQ(leave(GetParam()).status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Delivery, Textfile, ::testing::ValuesIn(kTextfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The exit status of each kind of run is the one zentu-whois-textfile(1)'s EXIT STATUS gives
// it, and each entry there is reached.
TEST(Textfile, ExitsAsTheManPageSays) {
  if (!sandboxReady()) GTEST_SKIP();
  const struct {
    std::string row;
    std::string entry;
  } kinds[] = {
      {"Alive", "The server is alive and the file was written"},
      {"Dead", "The probe failed and the file, availability 0, was written"},
      {"FullDiskWithdrawsTheOldFile", "writing failed"},
      {"UnknownOption", "the command line is unusable"},
  };
  std::vector<ExitSeen> seen;
  for (const auto& kind : kinds) {
    const auto row = std::find_if(std::begin(kTextfileCases), std::end(kTextfileCases),
                                  [&](const TextfileCase& c) { return c.name == kind.row; });
    ASSERT_NE(row, std::end(kTextfileCases)) << kind.row;
    seen.push_back({kind.row, kind.entry, leave(*row).status});
  }
  expectExitStatuses("zentu-whois-textfile", seen);
}

// The program starts no other program, so it needs no PATH: run as cron runs it without one, it
// writes the file all the same.
TEST(Textfile, NeedsNoPath) {
  if (!sandboxReady()) GTEST_SKIP();
  Stage stage({.server = "127.0.0.2"});
  Folder folder;
  const Captured run = runProgram(kProgram, {"whois.test", folder.path()}, {"TZ=UTC0"});
  expectRecord(run, kOk);
  EXPECT_EQ(run.status, 0);
  expectShaped(contentOf(folder.path() + "/zentu-whois-whois_test.prom"),
               fileText("whois.test", 1, "{S}", 0), run);
  stage.expectContact(Contact::kQuery);
}

// The default DIR is node_exporter's folder on Debian; an empty DIR counts as none given.
TEST(Textfile, WritesIntoTheCollectorsFolderByDefault) {
  if (!sandboxReady()) GTEST_SKIP();
  Stage stage({.server = "127.0.0.2"});
  std::error_code ignored;
  std::filesystem::create_directories("/var/lib/prometheus", ignored);
  SmallDisk disk("64k");
  ASSERT_EQ(mount(disk.path().c_str(), "/var/lib/prometheus", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  std::filesystem::create_directory("/var/lib/prometheus/node-exporter");
  const Captured run = runProgram(kProgram, {"whois.test", ""}, environment());
  umount2("/var/lib/prometheus", MNT_DETACH);
  expectRecord(run, kOk);
  EXPECT_EQ(run.status, 0);
  expectShaped(contentOf(disk.path() + "/node-exporter/zentu-whois-whois_test.prom"),
               fileText("whois.test", 1, "{S}", 0), run);
  stage.expectContact(Contact::kQuery);
}

// The elapsed time is the probe's own, also of one that failed: a server that resets the
// connection 300 ms after the query gives a probe of at least that long, and no response time.
TEST(Textfile, ElapsedIsTheProbesRealTime) {
  if (!sandboxReady()) GTEST_SKIP();
  Stage stage({.server = "127.0.0.2",
               .script = {.delay = std::chrono::milliseconds(300), .then = Then::kReset}});
  Folder folder;
  const Captured run = runProgram(kProgram, {"whois.test", folder.path()}, environment());
  expectRecord(run, "ERROR: could not read data from whois: Connection reset by peer\n\n");
  EXPECT_EQ(run.status, 2);
  const std::string text = contentOf(folder.path() + "/zentu-whois-whois_test.prom");
  expectShaped(text, fileText("whois.test", 0, "", 1, "reply"), run);
  const std::string sample = "\nzentu_whois_elapsed_seconds{server=\"whois.test\"} ";
  const std::size_t at = text.find(sample);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string seconds =
      text.substr(at + sample.size(), text.find('\n', at + 1) - at - sample.size());
  const std::int64_t micro = std::stoll(seconds.substr(0, seconds.find('.'))) * 1'000'000 +
                             std::stoll(seconds.substr(seconds.find('.') + 1));
  EXPECT_GE(micro, 300'000) << seconds;
  EXPECT_LE(micro, run.elapsed.count()) << seconds;
  stage.expectContact(Contact::kQuery);
}

// Flocks waiting for the lock on the folder with inode, as /proc/locks lists them.
int waitersOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string suffix = ":" + std::to_string(inode) + " ";
  int count = 0;
  for (std::string line; std::getline(locks, line);)
    if (line.find(" -> FLOCK ") != std::string::npos && line.find(suffix) != std::string::npos)
      ++count;
  return count;
}

// Writers of one server's file at once, each after a failed probe, never lose a count of
// failures in a row: they take turns, from reading the old file to the rename, under the lock on
// DIR. The test holds that lock until every writer has probed and waits at it, and nothing may
// be written meanwhile; then it lets them go.
TEST(Textfile, WritersAtOnceKeepEveryFailure) {
  if (!sandboxReady()) GTEST_SKIP();
  Stage stage({});
  Folder folder;
  constexpr int kWriters = 8;
  const Fd dir(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Fd devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
  struct stat info {};
  ASSERT_EQ(fstat(dir.get(), &info), 0);
  ASSERT_EQ(flock(dir.get(), LOCK_EX), 0);
  std::vector<int> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(
        startProgram(kProgram, {"127.0.0.3", folder.path()}, environment(), devNull.get()));
    ASSERT_GT(writers.back(), 0);
  }
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitersOn(info.st_ino) < kWriters && std::chrono::steady_clock::now() < by) usleep(5'000);
  EXPECT_EQ(waitersOn(info.st_ino), kWriters);
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{}) << "written past the lock";
  flock(dir.get(), LOCK_UN);
  for (const int pid : writers) EXPECT_EQ(waitProgram(pid, std::chrono::seconds(60)), 2);
  const std::string text = contentOf(folder.path() + "/zentu-whois-127_0_0_3.prom");
  EXPECT_NE(text.find("\nzentu_whois_failures_in_a_row{server=\"127.0.0.3\"} " +
                      std::to_string(kWriters) + "\n"),
            std::string::npos)
      << text;
}

// A standard error that nobody reads and that is full holds back neither the file nor the end:
// the record comes after the file is in place, and its write gives up after its bound. When the
// program is seen waiting on standard error, the file is there already.
TEST(Textfile, WritesPastAFullStandardError) {
  if (!sandboxReady()) GTEST_SKIP();
  for (const bool endAtTheRecord : {true, false}) {
    SCOPED_TRACE(endAtTheRecord ? "ended while it waits on standard error" : "left to end");
    Stage stage({.server = "127.0.0.2"});
    Folder folder;
    const FullPipe err;
    const int pid =
        startProgram(kProgram, {"whois.test", folder.path()}, environment(), err.writeEnd());
    ASSERT_GT(pid, 0);
    if (endAtTheRecord && waitUntilBlockedOnStderr(pid, std::chrono::seconds(30)))
      kill(pid, SIGKILL);
    const int status = waitProgram(pid, std::chrono::seconds(60));
    if (!endAtTheRecord) {
      EXPECT_EQ(status, 0);
    }
    Captured anyRun;
    anyRun.wallAfter = std::numeric_limits<std::int64_t>::max();
    expectShaped(contentOf(folder.path() + "/zentu-whois-whois_test.prom"),
                 fileText("whois.test", 1, "{S}", 0), anyRun);
    stage.expectContact(Contact::kQuery);
  }
}

// The help and the version, on standard output with status 0, whatever else the command line
// holds; nothing probed.
TEST(Textfile, PrintsItsHelpAndVersion) {
  const std::string version = "zentu-whois-textfile " ZENTU_VERSION "\n";
  const std::string help =
      "zentu-whois-textfile " ZENTU_VERSION
      "\n"
      "Probes the whois server HOST once, as zentu-whois does, and leaves the result for\n"
      "node_exporter's textfile collector in DIR/zentu-whois-NODE.prom (DIR by default\n"
      "/var/lib/prometheus/node-exporter), NODE standing for HOST and the port. The log\n"
      "record goes to standard error once the file is written.\n"
      "\n"
      "Usage: zentu-whois-textfile [--withdraw] [-p PORT] [-q QUERY] [-e TEXT]... [-A] [-X] "
      "[-n NAME] HOST [DIR]\n"
      "\n" +
      metricOptionsHelp(
          "     --withdraw\n"
          "    Probe nothing: remove the file HOST and the options name, so that its series\n"
          "    go absent (exit status 0 when it is gone or was never there, 1 when it\n"
          "    cannot be removed).\n");
  expectHelpAndVersion(kProgram, help, version);
}

}  // namespace
}  // namespace zentu::testing
