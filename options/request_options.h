// The options that say what a probe asks of the server: its port, the query, the texts to look
// for, and whether the phases are reported. Their rows, words and refusals are the same in every
// front end that takes them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "constants.h"
#include "option_table.h"
#include "printable.h"
#include "probe.h"

namespace zentu {

inline constexpr unsigned kHighestPort = 65535;
// A whois query is a name or a handle with a few flags: even a long one is a few dozen bytes.
inline constexpr std::size_t kLongestQuery = 512;
// A text to look for is named in the line, which it must not swamp.
inline constexpr std::size_t kLongestExpected = 512;
// The query as a user writes it, without its line end.
inline constexpr std::string_view kQueryText =
    kQuery.substr(0, kQuery.size() - kQueryLineEnd.size());

struct RequestOptions {
  unsigned port = kPort;
  std::string query{kQuery};  // the line sent, its line end included
  // The -e texts in the order given, each once, as views of the command line; none for the
  // marker alone, worded as zentu-whois words it.
  std::vector<std::string_view> expected{};
  bool all = false;       // -A: each of them, not any one
  bool extended = false;  // -X: the phases and the reply's size in the performance data
};

// The texts a good reply contains: the -e texts, or the marker.
std::span<const std::string_view> expectedTexts(const RequestOptions& request);

// What the probe is asked by these options alone: the query and the texts, over both families.
Request probeRequest(const RequestOptions& request);

// The refusal of an option's text for its fault, in the words every option with a text uses:
// "--query: a query must be UTF-8 text", "... cannot contain control characters", "... cannot
// contain bidirectional marks"; "" for kNone.
std::string textRefusal(TextFault fault, std::string_view option, std::string_view noun);

// Each stores the option's value, or says why not and returns kBadUsage.
Parsed takePort(const char* text, RequestOptions& request, std::string& message);
Parsed takeQuery(const char* text, RequestOptions& request, std::string& message);
Parsed takeExpected(const char* text, RequestOptions& request, std::string& message);

// The help's lines under each option's name, in the words of every front end.
std::string portHelp();
std::string queryHelp();
std::string expectHelp();
std::string allHelp();
std::string extendedHelp();

// The rows of -p, -q, -e, -A and -X for a front end whose options hold a RequestOptions named
// request. A front end with words of its own for an option gives its row another help
// (withHelp).
// The row with the help's lines of a front end's own.
template <class Options>
constexpr OptionRow<Options> withHelp(OptionRow<Options> row, std::string (*help)()) {
  row.help = help;
  return row;
}

template <class Options>
struct RequestRows {
  static constexpr OptionRow<Options> kPortRow{
      'p', "port", "PORT",
      [](const char* text, Options& options, std::string& message) {
        return takePort(text, options.request, message);
      },
      portHelp};
  static constexpr OptionRow<Options> kQueryRow{
      'q', "query", "QUERY",
      [](const char* text, Options& options, std::string& message) {
        return takeQuery(text, options.request, message);
      },
      queryHelp};
  static constexpr OptionRow<Options> kExpectRow{
      'e', "expect", "TEXT",
      [](const char* text, Options& options, std::string& message) {
        return takeExpected(text, options.request, message);
      },
      expectHelp};
  static constexpr OptionRow<Options> kAllRow{'A', "all", nullptr,
                                              [](const char*, Options& options, std::string&) {
                                                options.request.all = true;
                                                return Parsed::kRun;
                                              },
                                              allHelp};
  static constexpr OptionRow<Options> kExtendedRow{'X', "extended-perfdata", nullptr,
                                                   [](const char*, Options& options, std::string&) {
                                                     options.request.extended = true;
                                                     return Parsed::kRun;
                                                   },
                                                   extendedHelp};
};

}  // namespace zentu
