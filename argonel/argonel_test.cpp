// Tests for the flag package: parse results per argument list, and every path that ends the
// process.
#include "argonel"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "internal.h"

namespace {

// kServerLine further down spells these same words out, so a change here without one there breaks
// the usage rows.
constexpr const char* kServerDescription = "sets the whois-server used to perform the check";
constexpr std::int64_t kInt64Max = INT64_MAX;
constexpr std::int64_t kInt64Min = INT64_MIN;

// One call to Alias. The names are passed on unchecked, so a row may hold a pair that Alias
// refuses, and the default description lets a row be as short as {"s", "server"}.
struct AliasSpec {
  std::string shortName;
  std::string longName;
  std::string description = kServerDescription;
};

const std::vector<AliasSpec> kServer = {{"s", "server"}};

// The reset empties flags and aliases but keeps a list given to setArguments, which stays in force
// until the next one. Alias ends the process on a pair it refuses, so refused pairs belong in
// runChild and not in a test that calls this directly.
void setUp(const std::vector<AliasSpec>& aliases) {
  argonel::internal::reset();
  for (const AliasSpec& alias : aliases) {
    argonel::Alias(alias.shortName, alias.longName, alias.description);
  }
}

// Aliases go in before the parse because ParseCommandLine picks the storage key through resolve at
// that moment. A list with a repeated flag, or a help flag while aliases exist, would end the
// whole test binary here.
void parse(const std::vector<AliasSpec>& aliases, const std::vector<std::string>& arguments) {
  setUp(aliases);
  argonel::internal::setArguments(arguments);
  argonel::ParseCommandLine();
}

// One argument list (position 0 is the program path) and the three tables it must produce.
struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, bool> bools;
  std::map<std::string, std::int64_t> ints;
  std::map<std::string, std::string> strings;
  // Last, so that a row can leave it out and get kServer; a row that writes {} here runs with no
  // aliases at all. kServer is defined earlier in this file and is therefore constructed before
  // the rows copy it.
  std::vector<AliasSpec> aliases = kServer;
};

// In the unregistered row, -x takes "1" as an integer, the loop then passes over "1" as a
// non-flag, --other takes "v" as a text, and --sx comes last and becomes a switch. In the
// high-byte alias row, -\xe9 is named "\xc3\xa9", which is no long name and stays its own key,
// while --accent resolves to the single byte "\xe9", so the two do not count as a repeat.
const ParseCase kParseCases[] = {
    {"long form", {"prog", "--server", "HOST"}, {}, {}, {{"s", "HOST"}}},
    {"short form", {"prog", "-s", "HOST"}, {}, {}, {{"s", "HOST"}}},
    {"short name written long", {"prog", "--s", "HOST"}, {}, {}, {{"s", "HOST"}}},
    {"unregistered flags keep their names",
     {"prog", "-x", "1", "--other", "v", "--sx"},
     {{"sx", true}},
     {{"x", 1}},
     {{"other", "v"}}},
    {"integer", {"prog", "--server", "42"}, {}, {{"s", 42}}, {}},
    {"integer with plus", {"prog", "--server", "+42"}, {}, {{"s", 42}}, {}},
    {"integer with minus", {"prog", "--server", "-42"}, {}, {{"s", -42}}, {}},
    {"signed zeros", {"prog", "--server", "-00"}, {}, {{"s", 0}}, {}},
    {"leading zeros", {"prog", "--server", "007"}, {}, {{"s", 7}}, {}},
    {"int64 max", {"prog", "--server", "9223372036854775807"}, {}, {{"s", kInt64Max}}, {}},
    {"one above int64 max is text",
     {"prog", "--server", "9223372036854775808"},
     {},
     {},
     {{"s", "9223372036854775808"}}},
    {"int64 min", {"prog", "--server", "-9223372036854775808"}, {}, {{"s", kInt64Min}}, {}},
    {"minus zero is a short flag", {"prog", "--server", "-0"}, {{"s", true}, {"0", true}}, {}, {}},
    {"negative digit is a short flag", {"prog", "-s", "-5"}, {{"s", true}, {"5", true}}, {}, {}},
    {"three-byte dash token is a value", {"prog", "-s", "-ab"}, {}, {}, {{"s", "-ab"}}},
    {"double dash is a value", {"prog", "--server", "--"}, {}, {}, {{"s", "--"}}},
    {"single dash is a value", {"prog", "--server", "-"}, {}, {}, {{"s", "-"}}},
    {"trailing flag is a switch", {"prog", "--server"}, {{"s", true}}, {}, {}},
    {"flag before a flag is a switch",
     {"prog", "--server", "-x"},
     {{"s", true}, {"x", true}},
     {},
     {}},
    {"no name=value form", {"prog", "--server=HOST"}, {{"server=HOST", true}}, {}, {}},
    {"empty value is a text", {"prog", "--server", ""}, {}, {}, {{"s", ""}}},
    {"stray arguments are ignored",
     {"prog", "x", "--", "-", "", "-s", "HOST", "stray", "-x"},
     {{"x", true}},
     {},
     {{"s", "HOST"}}},
    {"program path is never parsed", {"-s", "HOST"}, {}, {}, {}},
    {"three dashes", {"prog", "---x", "---"}, {{"-x", true}, {"-", true}}, {}, {}},
    {"short flag bytes as UTF-8",
     {"prog", "-\x7f", "-\x80", "-\xe9", "HOST", "-\xff"},
     {{"\x7f", true}, {"\xc2\x80", true}, {"\xc3\xbf", true}},
     {},
     {{"\xc3\xa9", "HOST"}}},
    {"high-byte short name matches only its long form",
     {"prog", "-\xe9", "a", "--accent", "b"},
     {},
     {},
     {{"\xc3\xa9", "a"}, {"\xe9", "b"}},
     {{"\xe9", "accent"}}},
    {"two-byte long name matches a high-byte short token",
     {"prog", "-\xe9", "a"},
     {},
     {},
     {{"e", "a"}},
     {{"e", "\xc3\xa9"}}},
    {"empty short name", {"prog", "--empty", "v"}, {}, {}, {{"", "v"}}, {{"", "empty"}}},
    {"help is ordinary without aliases",
     {"prog", "-h", "--help", "x"},
     {{"h", true}},
     {},
     {{"help", "x"}},
     {}},
};

// The child of ReadsTheProcessArgumentList: parses the list it was started with, untouched by
// any test runner, and exits 0 when the package read it right.
int childReadsItsOwnArguments() {
  // Calls setUp and not parse, because setArguments would replace the captured list and the test
  // would no longer show anything about the capture.
  setUp(kServer);
  argonel::ParseCommandLine();
  // GetString exits with 1 by itself when the text is missing, the same status as a false result
  // here. If position 0 were parsed, "--prog" followed by "--server" would be stored as a switch
  // named "prog".
  const bool right = argonel::GetString("server") == "HOST" && argonel::CheckBool("x") &&
                     !argonel::CheckBool("prog");  // the program path "--prog" is not parsed
  return right ? 0 : 1;
}

// The list is captured before main, with no call from the program: re-run this binary on a
// known list, with a program path that looks like a flag, and let the child check what it read.
TEST(ArgonelStartup, ReadsTheProcessArgumentList) {
  pid_t pid = fork();
  if (pid == 0) {
    // Keeps a panic line of the child out of the test runner's own output.
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    // /proc/self/exe finds this binary wherever it lies, which leaves argv[0] free to be "--prog",
    // the word main looks for.
    execl("/proc/self/exe", "--prog", "--server", "HOST", "-x", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the forked copy without running the parent's exit
    // handlers or flushing its buffered output a second time.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // With WNOHANG, waitpid gives 0 while the child still runs, so the deadline can be checked
  // between polls 10 ms apart.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait blocks, but only until the kill takes effect. It stores a status that says
      // "ended by a signal", so WIFEXITED below is false and a hung child fails the test.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each row starts from a reset, so rows do not depend on their order. All three tables are
// compared whole, which also catches a value stored under a second key or in the wrong table.
TEST(ArgonelParse, TablesPerArgumentList) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    parse(c.aliases, c.arguments);
    EXPECT_EQ(argonel::internal::boolTable(), c.bools);
    EXPECT_EQ(argonel::internal::intTable(), c.ints);
    EXPECT_EQ(argonel::internal::stringTable(), c.strings);
  }
}

// Calls parseInt directly, since a token such as "-0" counts as a flag on a command line and never
// gets there as a value.
TEST(ArgonelParse, IntegerRule) {
  struct IntCase {
    std::string text;
    bool accepted;
    // Compared only for accepted texts; parseInt leaves its output alone when it refuses.
    std::int64_t value;
  };
  // At the last digit the magnitude is 922337203685477580. For a final 7 the bound (limit - 7) /
  // 10 equals it and the digit fits; for a final 8 the bound is one lower and the text is refused.
  // Leading zeros keep the magnitude at 0, so length alone refuses nothing. The last row gives its
  // length explicitly because a plain literal would end at the NUL and be an acceptable "1".
  const IntCase cases[] = {
      {"0", true, 0},
      {"+0", true, 0},
      {"-0", true, 0},
      {"9223372036854775807", true, kInt64Max},
      {"-9223372036854775808", true, kInt64Min},
      {"00000000000000000000009", true, 9},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"92233720368547758070", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"++1", false, 0},
      {"+-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1\n", false, 0},
      {"0x1A", false, 0},
      {"1e3", false, 0},
      {"1.0", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    std::int64_t value = 0;
    EXPECT_EQ(argonel::internal::parseInt(c.text, value), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ArgonelLookup, ResolvesWithAliasesAtLookupTime) {
  argonel::internal::reset();
  // The Check functions answer false for an unknown flag, whereas GetString would end the process.
  EXPECT_FALSE(argonel::CheckBool("x") || argonel::CheckInt("x") || argonel::CheckString("x"));

  parse(kServer, {"prog", "--server", "HOST", "-x"});
  EXPECT_EQ(argonel::GetString("server"), "HOST");
  // "s" is not a long name, so resolve returns it unchanged, and that is the key "server" resolves
  // to as well.
  EXPECT_EQ(argonel::GetString("s"), "HOST");
  EXPECT_TRUE(argonel::CheckString("server"));
  EXPECT_FALSE(argonel::CheckBool("server") || argonel::CheckInt("server"));
  EXPECT_TRUE(argonel::CheckBool("x"));

  // Parsed before the alias existed, so stored as "server"; afterwards both names look up "s".
  parse({}, {"prog", "--server", "HOST"});
  EXPECT_TRUE(argonel::CheckString("server"));
  argonel::Alias("s", "server", kServerDescription);
  // Alias adds to the alias map and moves no stored entry, so the text under "server" is out of
  // reach of both names until another parse.
  EXPECT_FALSE(argonel::CheckString("server"));
  EXPECT_FALSE(argonel::CheckString("s"));
}

TEST(ArgonelParse, ReparseStartsFromEmptyTables) {
  parse(kServer, {"prog", "-s", "HOST", "-x"});
  // Does not go through parse, whose reset would empty the tables and hide whether
  // ParseCommandLine does so itself. With the old entries left in place, this -s would count as a
  // repeat and end the process.
  argonel::internal::setArguments({"prog", "-s", "7"});
  argonel::ParseCommandLine();
  EXPECT_TRUE(argonel::internal::boolTable().empty());
  EXPECT_TRUE(argonel::internal::stringTable().empty());
  EXPECT_EQ(argonel::internal::intTable(), (std::map<std::string, std::int64_t>{{"s", 7}}));
}

// What a child process left behind: each write to stdout, all of stderr, and how it ended.
struct Outcome {
  std::vector<std::string> writes;
  std::string err;
  // Stays -1 when the channels cannot be set up, a value that no row expects.
  int status = -1;
};

// Exit status of a child whose operations all returned instead of ending the process.
constexpr int kReturned = 100;

// Runs setup, parse and lookup in a child. Its stdout is a SOCK_SEQPACKET socket so that
// each write(2) arrives as one record.
Outcome runChild(const std::vector<AliasSpec>& aliases, const std::vector<std::string>& arguments,
                 const char* getString) {
  // In both pairs the parent reads from element 0 and the child writes to element 1.
  int out[2];
  int err[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    // Registration runs in the child too, since a refused alias ends the process right here.
    setUp(aliases);
    // An empty list means that no parse takes place, not a parse of zero arguments.
    if (!arguments.empty()) {
      argonel::internal::setArguments(arguments);
      argonel::ParseCommandLine();
    }
    // The text is dropped; what counts is whether the call returns or ends the child.
    if (getString != nullptr) argonel::GetString(getString);
    _exit(kReturned);
  }
  // The parent has to give up its copies of the writing ends, or the reads below would never see
  // the end of either stream and each run would last until the deadline.
  close(out[1]);
  close(err[1]);

  Outcome outcome;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // A timeout or an interrupted poll goes round again, so the deadline is looked at about once a
    // second even when the child is silent.
    if (poll(fds, 2, 1000) <= 0) continue;
    // A record longer than the buffer would lose its tail, so this must stay larger than the
    // longest single write a row expects.
    char buffer[65536];
    for (pollfd& p : fds) {
      // revents can report a hang-up that was not asked for, so any non-zero value leads to a
      // read, which then finds the end of the stream.
      if (p.fd < 0 || p.revents == 0) continue;
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        // poll skips a negative descriptor, and the clean-up loop uses the same mark to avoid
        // closing it twice.
        p.fd = -1;
        --open;
      } else if (p.fd == out[0]) {
        outcome.writes.emplace_back(buffer, static_cast<std::size_t>(n));
      } else {
        // A pipe keeps no boundaries between writes, so stderr is gathered as one text.
        outcome.err.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  // A stream still open means the deadline passed; without the kill, the waitpid below could block
  // for good.
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal maps above 128, as shells do it: SIGKILL, signal 9, gives 137, which no row
  // expects.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Each row: aliases registered in order, the argument list (empty: not parsed), an optional
// GetString, and the exact writes to stdout and exit status the user sees. Stderr stays empty.
struct ProcessCase {
  const char* name;
  std::vector<AliasSpec> aliases;
  std::vector<std::string> arguments;
  const char* getString;
  // The split matters as well as the text: usage is one write for the header and then one for each
  // alias.
  std::vector<std::string> writes;
  int status;
};

const std::string kUsageHeader = "Usage: PROG <flags>\n\nFlags:\n";
const std::string kServerLine =
    "  -s  --server\t\tsets the whois-server used to perform the check\n";

// Several rows pin the order of checks. {"h", ""} has too short a long name, yet gets the -h
// message because that test comes first. In the row across tables, "1" is stored as an integer
// under "s", and the later switch -s is still a repeat because isKey looks in all three tables. A
// repeated -\xe9 is reported with two dashes, since its UTF-8 name has two bytes and hyphenate
// goes by size.
const ProcessCase kProcessCases[] = {
    {"usage for -h", kServer, {"PROG", "-h"}, nullptr, {kUsageHeader, kServerLine}, 0},
    {"usage for --help", kServer, {"PROG", "x", "--help"}, nullptr, {kUsageHeader, kServerLine}, 0},
    {"usage after a switch",
     kServer,
     {"PROG", "-s", "--help"},
     nullptr,
     {kUsageHeader, kServerLine},
     0},
    {"usage with empty short column",
     {{"", "empty", "d"}},
     {"PROG", "-h"},
     nullptr,
     {kUsageHeader, "    --empty\t\td\n"},
     0},
    {"no usage without aliases", {}, {"PROG", "-h"}, nullptr, {}, kReturned},
    {"repeat is found before help",
     kServer,
     {"PROG", "-s", "a", "-s", "b", "-h"},
     nullptr,
     {"-s specified more than once\n"},
     1},
    {"redefine -h", {{"h", ""}}, {}, nullptr, {"cannot re-define -h or --help\n"}, 1},
    {"redefine --help", {{"xy", "help"}}, {}, nullptr, {"cannot re-define -h or --help\n"}, 1},
    {"short name too long",
     {{"ab", "x"}},
     {},
     nullptr,
     {"short flag aliased to --x must not be longer than 1 char\n"},
     1},
    {"long name too short",
     {{"a", "b"}},
     {},
     nullptr,
     {"long flag aliased to -a must be longer than 1 char\n"},
     1},
    {"long name taken",
     {{"s", "server"}, {"s", "server"}},
     {},
     nullptr,
     {"--server is already aliased to another flag\n"},
     1},
    {"short name taken",
     {{"s", "server"}, {"s", "other"}},
     {},
     nullptr,
     {"-s already has an associated long flag\n"},
     1},
    {"empty short name taken",
     {{"", "aa"}, {"", "bb"}},
     {},
     nullptr,
     {" already has an associated long flag\n"},
     1},
    {"repeat named as in long token",
     kServer,
     {"PROG", "-s", "a", "--server", "b"},
     nullptr,
     {"--server specified more than once\n"},
     1},
    {"repeat named as in short token",
     kServer,
     {"PROG", "--server", "a", "-s", "b"},
     nullptr,
     {"-s specified more than once\n"},
     1},
    {"repeat of --s",
     kServer,
     {"PROG", "-s", "a", "--s", "b"},
     nullptr,
     {"-s specified more than once\n"},
     1},
    {"repeat across tables",
     kServer,
     {"PROG", "--server", "1", "-s"},
     nullptr,
     {"-s specified more than once\n"},
     1},
    {"repeat of a high-byte short flag",
     kServer,
     {"PROG", "-\xe9", "a", "-\xe9"},
     nullptr,
     {"--\xc3\xa9 specified more than once\n"},
     1},
    {"integer is no string",
     kServer,
     {"PROG", "--server", "42"},
     "server",
     {"string flag --server missing or no string value given\n"},
     1},
    {"switch is no string",
     kServer,
     {"PROG", "--server", "-0"},
     "server",
     {"string flag --server missing or no string value given\n"},
     1},
    {"missing string named as asked",
     kServer,
     {},
     "s",
     {"string flag -s missing or no string value given\n"},
     1},
    {"string found", kServer, {"PROG", "-s", "HOST"}, "server", {}, kReturned},
};

TEST(ArgonelProcess, OutputAndExitStatus) {
  for (const ProcessCase& c : kProcessCases) {
    SCOPED_TRACE(c.name);
    // One child per row, because usage and panics leave through _exit and would take the test
    // runner with them.
    const Outcome outcome = runChild(c.aliases, c.arguments, c.getString);
    EXPECT_EQ(outcome.writes, c.writes);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before InitGoogleTest so that the re-run child takes this branch and starts no tests,
  // which would fork again.
  if (argc > 0 && std::string(argv[0]) == "--prog") return childReadsItsOwnArguments();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
