// Tests for the flag package: parse results per argument list, and every path that ends the
// process.
#include "argonel"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "internal.h"
#include "run.h"

namespace {

constexpr const char* kServerDescription = "sets the whois-server used to perform the check";
constexpr std::int64_t kInt64Max = INT64_MAX;
constexpr std::int64_t kInt64Min = INT64_MIN;

struct AliasSpec {
  std::string shortName;
  std::string longName;
  std::string description = kServerDescription;
};

const std::vector<AliasSpec> kServer = {{"s", "server"}};

void setUp(const std::vector<AliasSpec>& aliases) {
  argonel::internal::reset();
  for (const AliasSpec& alias : aliases) {
    argonel::Alias(alias.shortName, alias.longName, alias.description);
  }
}

void parse(const std::vector<AliasSpec>& aliases, const std::vector<std::string>& arguments) {
  setUp(aliases);
  argonel::internal::setArguments(arguments);
  argonel::ParseCommandLine();
}

// One argument list (position 0 is the program path) and the three tables it must produce.
struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, bool> bools{};
  std::map<std::string, std::int64_t> ints{};
  std::map<std::string, std::string> strings{};
  std::vector<AliasSpec> aliases = kServer;
};

const ParseCase kParseCases[] = {
    {.name = "long form", .arguments = {"prog", "--server", "HOST"}, .strings = {{"s", "HOST"}}},
    {.name = "short form", .arguments = {"prog", "-s", "HOST"}, .strings = {{"s", "HOST"}}},
    {.name = "short name written long",
     .arguments = {"prog", "--s", "HOST"},
     .strings = {{"s", "HOST"}}},
    {.name = "unregistered flags keep their names",
     .arguments = {"prog", "-x", "1", "--other", "v", "--sx"},
     .bools = {{"sx", true}},
     .ints = {{"x", 1}},
     .strings = {{"other", "v"}}},
    {.name = "integer", .arguments = {"prog", "--server", "42"}, .ints = {{"s", 42}}},
    {.name = "integer with plus", .arguments = {"prog", "--server", "+42"}, .ints = {{"s", 42}}},
    {.name = "integer with minus", .arguments = {"prog", "--server", "-42"}, .ints = {{"s", -42}}},
    {.name = "signed zeros", .arguments = {"prog", "--server", "-00"}, .ints = {{"s", 0}}},
    {.name = "leading zeros", .arguments = {"prog", "--server", "007"}, .ints = {{"s", 7}}},
    {.name = "int64 max",
     .arguments = {"prog", "--server", "9223372036854775807"},
     .ints = {{"s", kInt64Max}}},
    {.name = "one above int64 max is text",
     .arguments = {"prog", "--server", "9223372036854775808"},
     .strings = {{"s", "9223372036854775808"}}},
    {.name = "int64 min",
     .arguments = {"prog", "--server", "-9223372036854775808"},
     .ints = {{"s", kInt64Min}}},
    {.name = "minus zero is a short flag",
     .arguments = {"prog", "--server", "-0"},
     .bools = {{"s", true}, {"0", true}}},
    {.name = "negative digit is a short flag",
     .arguments = {"prog", "-s", "-5"},
     .bools = {{"s", true}, {"5", true}}},
    {.name = "three-byte dash token is a value",
     .arguments = {"prog", "-s", "-ab"},
     .strings = {{"s", "-ab"}}},
    {.name = "double dash is a value",
     .arguments = {"prog", "--server", "--"},
     .strings = {{"s", "--"}}},
    {.name = "single dash is a value",
     .arguments = {"prog", "--server", "-"},
     .strings = {{"s", "-"}}},
    {.name = "trailing flag is a switch",
     .arguments = {"prog", "--server"},
     .bools = {{"s", true}}},
    {.name = "flag before a flag is a switch",
     .arguments = {"prog", "--server", "-x"},
     .bools = {{"s", true}, {"x", true}}},
    {.name = "no name=value form",
     .arguments = {"prog", "--server=HOST"},
     .bools = {{"server=HOST", true}}},
    {.name = "empty value is a text",
     .arguments = {"prog", "--server", ""},
     .strings = {{"s", ""}}},
    {.name = "stray arguments are ignored",
     .arguments = {"prog", "x", "--", "-", "", "-s", "HOST", "stray", "-x"},
     .bools = {{"x", true}},
     .strings = {{"s", "HOST"}}},
    {.name = "program path is never parsed", .arguments = {"-s", "HOST"}},
    {.name = "three dashes",
     .arguments = {"prog", "---x", "---"},
     .bools = {{"-x", true}, {"-", true}}},
    {.name = "short flag bytes as UTF-8",
     .arguments = {"prog", "-\x7f", "-\x80", "-\xe9", "HOST", "-\xff"},
     .bools = {{"\x7f", true}, {"\xc2\x80", true}, {"\xc3\xbf", true}},
     .strings = {{"\xc3\xa9", "HOST"}}},
    {.name = "high-byte short name matches only its long form",
     .arguments = {"prog", "-\xe9", "a", "--accent", "b"},
     .strings = {{"\xc3\xa9", "a"}, {"\xe9", "b"}},
     .aliases = {{"\xe9", "accent"}}},
    {.name = "two-byte long name matches a high-byte short token",
     .arguments = {"prog", "-\xe9", "a"},
     .strings = {{"e", "a"}},
     .aliases = {{"e", "\xc3\xa9"}}},
    {.name = "empty short name",
     .arguments = {"prog", "--empty", "v"},
     .strings = {{"", "v"}},
     .aliases = {{"", "empty"}}},
    {.name = "help is ordinary without aliases",
     .arguments = {"prog", "-h", "--help", "x"},
     .bools = {{"h", true}},
     .strings = {{"help", "x"}},
     .aliases = {}},
};

// The child of ReadsTheProcessArgumentList: parses the list it was started with, untouched by
// any test runner, and exits 0 when the package read it right.
int childReadsItsOwnArguments() {
  setUp(kServer);
  argonel::ParseCommandLine();
  const bool right = argonel::GetString("server") == "HOST" && argonel::CheckBool("x") &&
                     !argonel::CheckBool("prog");  // the program path "--prog" is not parsed
  return right ? 0 : 1;
}

// The list is captured before main, with no call from the program: re-run this binary on a
// known list, with a program path that looks like a flag, and let the child check what it read.
TEST(ArgonelStartup, ReadsTheProcessArgumentList) {
  const zentu::testing::Captured run = zentu::testing::runChild([] {
    execl("/proc/self/exe", "--prog", "--server", "HOST", "-x", static_cast<char*>(nullptr));
    return 127;
  });
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(ArgonelParse, TablesPerArgumentList) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    parse(c.aliases, c.arguments);
    EXPECT_EQ(argonel::internal::boolTable(), c.bools);
    EXPECT_EQ(argonel::internal::intTable(), c.ints);
    EXPECT_EQ(argonel::internal::stringTable(), c.strings);
  }
}

TEST(ArgonelParse, IntegerRule) {
  struct IntCase {
    std::string text;
    bool accepted;
    std::int64_t value;
  };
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
  EXPECT_FALSE(argonel::CheckBool("x") || argonel::CheckInt("x") || argonel::CheckString("x"));

  parse(kServer, {"prog", "--server", "HOST", "-x"});
  EXPECT_EQ(argonel::GetString("server"), "HOST");
  EXPECT_EQ(argonel::GetString("s"), "HOST");
  EXPECT_TRUE(argonel::CheckString("server"));
  EXPECT_FALSE(argonel::CheckBool("server") || argonel::CheckInt("server"));
  EXPECT_TRUE(argonel::CheckBool("x"));

  // Parsed before the alias existed, so stored as "server"; afterwards both names look up "s".
  parse({}, {"prog", "--server", "HOST"});
  EXPECT_TRUE(argonel::CheckString("server"));
  argonel::Alias("s", "server", kServerDescription);
  EXPECT_FALSE(argonel::CheckString("server"));
  EXPECT_FALSE(argonel::CheckString("s"));
}

TEST(ArgonelParse, ReparseStartsFromEmptyTables) {
  parse(kServer, {"prog", "-s", "HOST", "-x"});
  argonel::internal::setArguments({"prog", "-s", "7"});
  argonel::ParseCommandLine();
  EXPECT_TRUE(argonel::internal::boolTable().empty());
  EXPECT_TRUE(argonel::internal::stringTable().empty());
  EXPECT_EQ(argonel::internal::intTable(), (std::map<std::string, std::int64_t>{{"s", 7}}));
}

// Exit status of a child whose operations all returned instead of ending the process.
constexpr int kReturned = 100;

// What the package wrote to stdout in a child, one string for each write(2), and how the child
// ended; anything else on stdout or stderr is in run.
struct Outcome {
  std::vector<std::string> writes;
  zentu::testing::Captured run;
};

// Runs setup, parse and lookup in a child whose stdout is a SOCK_SEQPACKET socket, so that each
// write(2) arrives as one record, read once the child has ended.
Outcome runPackage(const std::vector<AliasSpec>& aliases, const std::vector<std::string>& arguments,
                   const char* getString) {
  Outcome outcome;
  int records[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, records) != 0) return outcome;
  outcome.run = zentu::testing::runChild([&] {
    dup2(records[1], STDOUT_FILENO);
    setUp(aliases);
    if (!arguments.empty()) {
      argonel::internal::setArguments(arguments);
      argonel::ParseCommandLine();
    }
    if (getString != nullptr) argonel::GetString(getString);
    return kReturned;
  });
  close(records[1]);
  char buffer[65536];
  for (ssize_t n; (n = read(records[0], buffer, sizeof buffer)) > 0;)
    outcome.writes.emplace_back(buffer, static_cast<std::size_t>(n));
  close(records[0]);
  return outcome;
}

// Each row: aliases registered in order, the argument list (empty: not parsed), an optional
// GetString, and the exact writes to stdout and exit status the user sees. Stderr stays empty.
struct ProcessCase {
  const char* name;
  std::vector<AliasSpec> aliases = kServer;
  std::vector<std::string> arguments{};
  const char* getString = nullptr;
  std::vector<std::string> writes{};
  int status = 1;  // a user error, reported once
};

const std::string kUsageHeader = "Usage: PROG <flags>\n\nFlags:\n";
const std::string kServerLine =
    "  -s  --server\t\tsets the whois-server used to perform the check\n";

const ProcessCase kProcessCases[] = {
    {.name = "usage for -h",
     .arguments = {"PROG", "-h"},
     .writes = {kUsageHeader, kServerLine},
     .status = 0},
    {.name = "usage for --help",
     .arguments = {"PROG", "x", "--help"},
     .writes = {kUsageHeader, kServerLine},
     .status = 0},
    {.name = "usage after a switch",
     .arguments = {"PROG", "-s", "--help"},
     .writes = {kUsageHeader, kServerLine},
     .status = 0},
    {.name = "usage with empty short column",
     .aliases = {{"", "empty", "d"}},
     .arguments = {"PROG", "-h"},
     .writes = {kUsageHeader, "    --empty\t\td\n"},
     .status = 0},
    {.name = "no usage without aliases",
     .aliases = {},
     .arguments = {"PROG", "-h"},
     .status = kReturned},
    {.name = "repeat is found before help",
     .arguments = {"PROG", "-s", "a", "-s", "b", "-h"},
     .writes = {"-s specified more than once\n"}},
    {.name = "redefine -h", .aliases = {{"h", ""}}, .writes = {"cannot re-define -h or --help\n"}},
    {.name = "redefine --help",
     .aliases = {{"xy", "help"}},
     .writes = {"cannot re-define -h or --help\n"}},
    {.name = "short name too long",
     .aliases = {{"ab", "x"}},
     .writes = {"short flag aliased to --x must not be longer than 1 char\n"}},
    {.name = "long name too short",
     .aliases = {{"a", "b"}},
     .writes = {"long flag aliased to -a must be longer than 1 char\n"}},
    {.name = "long name taken",
     .aliases = {{"s", "server"}, {"s", "server"}},
     .writes = {"--server is already aliased to another flag\n"}},
    {.name = "short name taken",
     .aliases = {{"s", "server"}, {"s", "other"}},
     .writes = {"-s already has an associated long flag\n"}},
    {.name = "empty short name taken",
     .aliases = {{"", "aa"}, {"", "bb"}},
     .writes = {" already has an associated long flag\n"}},
    {.name = "repeat named as in long token",
     .arguments = {"PROG", "-s", "a", "--server", "b"},
     .writes = {"--server specified more than once\n"}},
    {.name = "repeat named as in short token",
     .arguments = {"PROG", "--server", "a", "-s", "b"},
     .writes = {"-s specified more than once\n"}},
    {.name = "repeat of --s",
     .arguments = {"PROG", "-s", "a", "--s", "b"},
     .writes = {"-s specified more than once\n"}},
    {.name = "repeat across tables",
     .arguments = {"PROG", "--server", "1", "-s"},
     .writes = {"-s specified more than once\n"}},
    {.name = "repeat of a high-byte short flag",
     .arguments = {"PROG", "-\xe9", "a", "-\xe9"},
     .writes = {"--\xc3\xa9 specified more than once\n"}},
    {.name = "integer is no string",
     .arguments = {"PROG", "--server", "42"},
     .getString = "server",
     .writes = {"string flag --server missing or no string value given\n"}},
    {.name = "switch is no string",
     .arguments = {"PROG", "--server", "-0"},
     .getString = "server",
     .writes = {"string flag --server missing or no string value given\n"}},
    {.name = "missing string named as asked",
     .getString = "s",
     .writes = {"string flag -s missing or no string value given\n"}},
    {.name = "string found",
     .arguments = {"PROG", "-s", "HOST"},
     .getString = "server",
     .status = kReturned},
};

TEST(ArgonelProcess, OutputAndExitStatus) {
  for (const ProcessCase& c : kProcessCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = runPackage(c.aliases, c.arguments, c.getString);
    EXPECT_EQ(outcome.writes, c.writes);
    EXPECT_EQ(outcome.run.out, "");
    EXPECT_EQ(outcome.run.err, "");
    EXPECT_EQ(outcome.run.status, c.status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && std::string(argv[0]) == "--prog") return childReadsItsOwnArguments();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
