// A front end's options as one table of rows, and the getopt_long scan that reads a command line
// through it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <getopt.h>

namespace zentu {

// What a command line asks for: a probe, the help, the version, or nothing usable.
enum class Parsed { kRun, kHelp, kVersion, kBadUsage };

// The letter of an option that has only its long name: a value below ' ', which getopt_long
// returns for it and no short option string holds. Each long-only option of a table takes its
// own (kLongOnly, kLongOnly + 1, ...).
inline constexpr char kLongOnly = 1;
inline constexpr bool longOnly(char letter) { return letter >= kLongOnly && letter < ' '; }

// One option, once: its letter (or a kLongOnly value), its long name, the name of its value in the
// help (null when it takes none), what it does, and the help's lines under its name.
template <class Options>
struct OptionRow {
  char letter;
  const char* name;
  const char* value;
  // Stores what the option says in options and returns kRun, or ends the scan: with the help or
  // the version asked for, or with kBadUsage and in message why, in a few words.
  Parsed (*take)(const char* text, Options& options, std::string& message);
  std::string (*help)();
};

// getopt_long's table of the rows, ended by its empty entry. Made when the program is compiled,
// so that nothing guards its making at run time.
template <class Options, std::size_t N>
constexpr std::array<option, N + 1> longOptions(const std::array<OptionRow<Options>, N>& rows) {
  std::array<option, N + 1> all{};
  for (std::size_t i = 0; i < N; ++i)
    all[i] = {rows[i].name, rows[i].value != nullptr ? required_argument : no_argument, nullptr,
              rows[i].letter};
  return all;
}

// getopt_long's option string: a missing value reported as ':', then each letter, ':' after one
// with a value, the rest NUL.
template <class Options, std::size_t N>
constexpr std::array<char, 2 * N + 2> shortOptions(const std::array<OptionRow<Options>, N>& rows) {
  std::array<char, 2 * N + 2> all{};
  std::size_t at = 0;
  all[at++] = ':';
  for (const OptionRow<Options>& row : rows) {
    if (longOnly(row.letter)) continue;
    all[at++] = row.letter;
    if (row.value != nullptr) all[at++] = ':';
  }
  return all;
}

// What getopt_long refused: an unknown option, a missing value, or a value where none belongs
// (takesNoValue says whether the option it names takes none).
inline std::string refusal(int result, int argc, char* argv[], bool takesNoValue) {
  const std::string token = optind > 0 && optind <= argc ? argv[optind - 1] : "";
  const bool longForm = token.rfind("--", 0) == 0;
  const std::string name = longForm ? token.substr(0, token.find('=')) : token;
  if (result == ':') return "option " + name + " needs a value";
  if (optopt == 0) return "unknown option " + name;
  if (longForm && takesNoValue) return "option " + name + " takes no value";
  return std::string("unknown option -") + static_cast<char>(optopt);
}

// Reads the command line with getopt_long through the rows into options, each row's take in
// the order given. The arguments that are no options (getopt_long takes options before and after
// them, and none after "--") go to operands; without operands, none may be left over.
template <class Options, std::size_t N>
Parsed scanOptions(int argc, char* argv[], const std::array<OptionRow<Options>, N>& rows,
                   const option* longTable, const char* shortString, Options& options,
                   std::string& message, std::vector<std::string_view>* operands = nullptr) {
  opterr = 0;
  optind = 0;  // a fresh scan, also when called again
  for (int c; (c = getopt_long(argc, argv, shortString, longTable, nullptr)) != -1;) {
    const auto named = [](int letter) {
      return [letter](const OptionRow<Options>& row) { return row.letter == letter; };
    };
    const auto row = std::find_if(rows.begin(), rows.end(), named(c));
    if (row == rows.end()) {
      const auto asked = std::find_if(rows.begin(), rows.end(), named(optopt));
      message = refusal(c, argc, argv, asked != rows.end() && asked->value == nullptr);
      return Parsed::kBadUsage;
    }
    const Parsed parsed = row->take(optarg, options, message);
    if (parsed != Parsed::kRun) return parsed;
  }
  if (operands != nullptr) {
    operands->assign(argv + optind, argv + argc);
  } else if (optind < argc) {
    message = std::string("unexpected argument '") + argv[optind] + "'";
    return Parsed::kBadUsage;
  }
  return Parsed::kRun;
}

}  // namespace zentu
