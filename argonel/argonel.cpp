// The flag package: alias registration, token rules, typed flag tables, lookups, usage text.
#include "argonel"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <errno.h>
#include <unistd.h>

#include "internal.h"

// Token rules, applied to every argument after the program path:
//
//   token          form    flag name                   example
//   ------------   -----   -------------------------   ------------------------------
//   "--" + name    long    name (anything, even "-x")  --server, --s, ---x, --a=b
//   "-" + byte     short   the byte as a UTF-8 char    -s; -\xE9 names "\xC3\xA9"
//   anything else  none    -                           "-", "--", "-ab", "", "HOST"
//
// A flag followed by a non-flag takes that argument as its value (it is not consumed: as a
// non-flag it is passed over next); a flag that is last or followed by a flag is a switch.
// A value of an optional sign and decimal digits within int64 range is an integer, any other
// value a text. The name is stored under resolve(name), so -s and --server share key "s".

namespace argonel {
namespace {

// The three kinds of values, each in its own table keyed by flag key.
struct FlagTables {
  std::map<std::string, bool> boolean;
  std::map<std::string, std::int64_t> integer;
  std::map<std::string, std::string> text;
};

FlagTables flags;
std::map<std::string, flagAliasing> aliases;

// The process's argument list, captured before main; setArguments overrides it for tests.
int processArgumentCount = 0;
char** processArguments = nullptr;
bool argumentsReplaced = false;
std::vector<std::string> replacedArguments;
// Constant-initialised, so it holds whatever the capture puts in it whichever runs first, and
// it is released at exit.
constinit std::vector<char*> copiedArguments;

// glibc calls .init_array entries with the same argc, argv and envp that main receives.
// The pointer array is copied because main (a test runner, say) may rearrange its argv.
void captureArguments(int argc, char** argv, char** /*envp*/) {
  processArgumentCount = argc;
  processArguments = argv;
  if (argc <= 0 || argv == nullptr) return;
  copiedArguments.assign(argv, argv + argc);
  processArguments = copiedArguments.data();
}
// Not const: a const object would land in a read-only section of the same name and clash.
using StartupFunction = void (*)(int, char**, char**);
[[gnu::used, gnu::section(".init_array")]] StartupFunction captureArgumentsAtStart =
    captureArguments;

std::size_t argumentCount() {
  if (argumentsReplaced) return replacedArguments.size();
  return processArguments == nullptr ? 0 : static_cast<std::size_t>(processArgumentCount);
}

std::string argumentAt(std::size_t index) {
  if (argumentsReplaced) return replacedArguments[index];
  return processArguments[index];
}

// Hands text to standard output in one write, retrying only when interrupted.
void writeOnce(const std::string& text) {
  while (::write(STDOUT_FILENO, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void friendlyPanic(const std::string& reason) {
  writeOnce(reason + "\n");
  ::_exit(1);
}

[[noreturn]] void printUsage() {
  std::string program = argumentCount() > 0 ? argumentAt(0) : std::string();
  writeOnce("Usage: " + program + " <flags>\n\nFlags:\n");
  for (const auto& [shortName, alias] : aliases) {
    writeOnce("  " + internal::hyphenate(shortName) + "  " + internal::hyphenate(alias.long_) +
              "\t\t" + alias.description + "\n");
  }
  ::_exit(0);
}

// The name a flag token stands for: after "--" as written, or the short byte as UTF-8.
std::string flagName(const std::string& token) {
  if (internal::isLongFlag(token)) return token.substr(2);
  unsigned char code = static_cast<unsigned char>(token[1]);
  if (code < 0x80) return std::string(1, static_cast<char>(code));
  return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

bool isKey(const std::string& key) {
  return flags.boolean.contains(key) || flags.integer.contains(key) || flags.text.contains(key);
}

}  // namespace

void Alias(const std::string& shortName, const std::string& longName,
           const std::string& description) {
  if (shortName == "h" || longName == "help") friendlyPanic("cannot re-define -h or --help");
  if (shortName.size() > 1) {
    friendlyPanic("short flag aliased to --" + longName + " must not be longer than 1 char");
  }
  if (longName.size() < 2) {
    friendlyPanic("long flag aliased to -" + shortName + " must be longer than 1 char");
  }
  if (internal::resolve(longName) != longName) {
    friendlyPanic(internal::hyphenate(longName) + " is already aliased to another flag");
  }
  if (aliases.contains(shortName)) {
    friendlyPanic(internal::hyphenate(shortName) + " already has an associated long flag");
  }
  aliases[shortName] = flagAliasing{longName, description};
}

void ParseCommandLine() {
  flags = FlagTables{};
  const std::size_t count = argumentCount();
  for (std::size_t index = 1; index < count; ++index) {
    const std::string token = argumentAt(index);
    if (!internal::isFlag(token)) continue;
    if (!aliases.empty() && (token == "--help" || token == "-h")) printUsage();

    const bool isSwitch = index + 1 == count || internal::isFlag(argumentAt(index + 1));
    const std::string flag = flagName(token);
    const std::string key = internal::resolve(flag);
    if (isKey(key)) friendlyPanic(internal::hyphenate(flag) + " specified more than once");

    if (isSwitch) {
      flags.boolean[key] = true;
      continue;
    }
    std::string value = argumentAt(index + 1);
    std::int64_t number = 0;
    if (internal::parseInt(value, number)) {
      flags.integer[key] = number;
    } else {
      flags.text[key] = std::move(value);
    }
  }
}

std::string GetString(const std::string& flag) {
  auto found = flags.text.find(internal::resolve(flag));
  if (found == flags.text.end()) {
    friendlyPanic("string flag " + internal::hyphenate(flag) + " missing or no string value given");
  }
  return found->second;
}

bool CheckBool(const std::string& flag) { return flags.boolean.contains(internal::resolve(flag)); }
bool CheckInt(const std::string& flag) { return flags.integer.contains(internal::resolve(flag)); }
bool CheckString(const std::string& flag) { return flags.text.contains(internal::resolve(flag)); }

namespace internal {

void setArguments(std::vector<std::string> arguments) {
  replacedArguments = std::move(arguments);
  argumentsReplaced = true;
}

void reset() {
  flags = FlagTables{};
  aliases.clear();
}

const std::map<std::string, bool>& boolTable() { return flags.boolean; }
const std::map<std::string, std::int64_t>& intTable() { return flags.integer; }
const std::map<std::string, std::string>& stringTable() { return flags.text; }
const std::map<std::string, flagAliasing>& aliasTable() { return aliases; }

std::string resolve(const std::string& longName) {
  for (const auto& [shortName, alias] : aliases) {
    if (alias.long_ == longName) return shortName;
  }
  return longName;
}

std::string hyphenate(const std::string& flag) {
  if (flag.empty()) return "";
  return (flag.size() == 1 ? "-" : "--") + flag;
}

bool isLongFlag(const std::string& token) { return token.size() > 2 && token.starts_with("--"); }
bool isShortFlag(const std::string& token) {
  return token.size() == 2 && token[0] == '-' && token[1] != '-';
}
bool isFlag(const std::string& token) { return isLongFlag(token) || isShortFlag(token); }

bool parseInt(const std::string& text, std::int64_t& value) {
  std::size_t index = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    index = 1;
  }
  if (index == text.size()) return false;
  // The magnitude may reach 2^63 only for a negative number (INT64_MIN).
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : INT64_MAX;
  std::uint64_t magnitude = 0;
  for (; index < text.size(); ++index) {
    if (text[index] < '0' || text[index] > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(text[index] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation then conversion is exact two's complement, INT64_MIN included.
  value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

}  // namespace internal
}  // namespace argonel
