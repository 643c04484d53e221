// check_zentu_whois's line for set outcomes and options, so that the digits of every time and
// threshold and the words for every count of texts are checked where a run cannot pin them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "line.h"
#include "options.h"
#include "probe.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// An outcome of the row with the response time; a failure is a broken pipe.
Outcome outcomeOf(Row row, std::int64_t micros) {
  Outcome outcome;
  outcome.row = row;
  outcome.responseMicroseconds = micros;
  outcome.failure = "Broken pipe";
  return outcome;
}

// The line for the outcome under the options, judged as the plugin judges it, for server x:43.
std::string lineFor(const Outcome& outcome, const plugin::Options& options) {
  return plugin::formatLine(outcome, "x:43", options, plugin::judge(outcome, options));
}

// An outcome with its response time and the thresholds and timeout of the command line.
struct TimeCase {
  Row row = Row::kAlive;
  std::int64_t micros = 0;
  std::optional<microseconds> warning{};
  std::optional<microseconds> critical{};
  microseconds timeout = 20s;
  std::string line;
};

const TimeCase kTimeCases[] = {
    {.micros = 37'000,
     .line = "WHOIS OK - whois replied 'alive' in 0.037 s|"
             "time=0.037000s;;;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 1'234,
     .line = "WHOIS OK - whois replied 'alive' in 0.001 s|"
             "time=0.001234s;;;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 12'345'678,
     .warning = 1s,
     .critical = microseconds(12'345'679),
     .timeout = 600ms,
     .line = "WHOIS WARNING - whois replied 'alive' in 12.345 s|"
             "time=12.345678s;1.000000;12.345679;0.000000;0.600000 available=1;;;0;1\n"},
    {.micros = 1'000'001,
     .warning = microseconds(1),
     .critical = 1s,
     .line = "WHOIS CRITICAL - whois replied 'alive' in 1.000001 s|"
             "time=1.000001s;0.000001;1.000000;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 1'000'000,
     .warning = 1s,
     .critical = 1s,
     .line = "WHOIS OK - whois replied 'alive' in 1.000 s|"
             "time=1.000000s;1.000000;1.000000;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 401,
     .warning = microseconds(400),
     .line = "WHOIS WARNING - whois replied 'alive' in 0.000401 s|"
             "time=0.000401s;0.000400;;0.000000;20.000000 available=1;;;0;1\n"},
    // The status line shows as many decimals as it takes to stand to each threshold as the time
    // does: over it, at it, within it.
    {.micros = 200'900,
     .warning = 200ms,
     .line = "WHOIS WARNING - whois replied 'alive' in 0.2009 s|"
             "time=0.200900s;0.200000;;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 200'000,
     .warning = 200ms,
     .line = "WHOIS OK - whois replied 'alive' in 0.200 s|"
             "time=0.200000s;0.200000;;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 100,
     .warning = microseconds(100),
     .line = "WHOIS OK - whois replied 'alive' in 0.0001 s|"
             "time=0.000100s;0.000100;;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 401,
     .warning = microseconds(100),
     .line = "WHOIS WARNING - whois replied 'alive' in 0.0004 s|"
             "time=0.000401s;0.000100;;0.000000;20.000000 available=1;;;0;1\n"},
    {.micros = 2'000'050,
     .warning = 1s,
     .critical = microseconds(2'000'001),
     .line = "WHOIS CRITICAL - whois replied 'alive' in 2.00005 s|"
             "time=2.000050s;1.000000;2.000001;0.000000;20.000000 available=1;;;0;1\n"},
    {.row = Row::kNoMarker,
     .line = "WHOIS CRITICAL - whois did not reply 'alive'|"
             "time=0.000000s;;;0.000000;20.000000 available=0;;;0;1\n"},
    {.row = Row::kNotSent,
     .critical = 2s,
     .line = "WHOIS CRITICAL - could not send data to whois: Broken pipe|available=0;;;0;1\n"},
};

TEST(Line, FormatsSecondsAndThresholds) {
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = outcomeOf(c.row, c.micros);
    const plugin::Options options{
        .hostname = "x", .warning = c.warning, .critical = c.critical, .timeout = c.timeout};
    EXPECT_EQ(lineFor(outcome, options), c.line);
  }
}

// A reply of 2.000321 s with -X, its phases 12 µs, 138 µs, 1.999850 s and 321 µs, the -e texts
// looked for and where each was found.
struct TextsCase {
  Row row = Row::kAlive;
  std::vector<std::string_view> expected{};
  std::vector<std::size_t> foundAt{0};
  std::size_t replySize = 812;
  std::string line;
};

const TextsCase kTextsCases[] = {
    {.line =
         "WHOIS OK - whois replied 'alive' in 2.000 s|time=2.000321s;;;0.000000;20.000000 "
         "available=1;;;0;1 time_resolve=0.000012s;;;0.000000 time_connect=0.000138s;;;0.000000 "
         "time_firstbyte=1.999850s;;;0.000000 time_transfer=0.000321s;;;0.000000 size=812B;;;0\n"},
    {.row = Row::kNoMarker,
     .foundAt = {kMissing},
     .replySize = 1,
     .line =
         "WHOIS CRITICAL - whois did not reply 'alive'|time=2.000321s;;;0.000000;20.000000 "
         "available=0;;;0;1 time_resolve=0.000012s;;;0.000000 time_connect=0.000138s;;;0.000000 "
         "time_firstbyte=1.999850s;;;0.000000 time_transfer=0.000321s;;;0.000000 size=1B;;;0\n"},
    {.expected = {"Domain Name:"},
     .line =
         "WHOIS OK - whois replied 'Domain Name:' in 2.000 s|time=2.000321s;;;0.000000;20.000000 "
         "available=1;;;0;1 time_resolve=0.000012s;;;0.000000 time_connect=0.000138s;;;0.000000 "
         "time_firstbyte=1.999850s;;;0.000000 time_transfer=0.000321s;;;0.000000 size=812B;;;0\n"},
    {.row = Row::kNoMarker,
     .expected = {"Domain Name:"},
     .foundAt = {kMissing},
     .line =
         "WHOIS CRITICAL - no 'Domain Name:' in the reply (812 bytes)|"
         "time=2.000321s;;;0.000000;20.000000 available=0;;;0;1 "
         "time_resolve=0.000012s;;;0.000000 time_connect=0.000138s;;;0.000000 "
         "time_firstbyte=1.999850s;;;0.000000 time_transfer=0.000321s;;;0.000000 size=812B;;;0\n"},
    {.row = Row::kNoMarker,
     .expected = {"a", "b"},
     .foundAt = {kMissing, kMissing},
     .replySize = 1,
     .line =
         "WHOIS CRITICAL - no 'a' or 'b' in the reply (1 byte)|"
         "time=2.000321s;;;0.000000;20.000000 available=0;;;0;1 "
         "time_resolve=0.000012s;;;0.000000 time_connect=0.000138s;;;0.000000 "
         "time_firstbyte=1.999850s;;;0.000000 time_transfer=0.000321s;;;0.000000 size=1B;;;0\n"},
    {.row = Row::kNotRead,
     .expected = {"a"},
     .foundAt = {kMissing},
     .line = "WHOIS CRITICAL - could not read data from whois: Broken pipe|available=0;;;0;1\n"},
};

TEST(Line, FormatsTextsAndPhases) {
  for (const TextsCase& c : kTextsCases) {
    SCOPED_TRACE(c.line);
    Outcome outcome = outcomeOf(c.row, 2'000'321);
    outcome.resolvedAt = 12;
    outcome.connectedAt = 150;
    outcome.firstByteAt = 2'000'000;
    outcome.replySize = c.replySize;
    std::copy(c.foundAt.begin(), c.foundAt.end(), outcome.foundAt.begin());
    plugin::Options options;
    options.hostname = "x";
    options.request.expected = c.expected;
    options.request.extended = true;
    EXPECT_EQ(lineFor(outcome, options), c.line);
  }
}

// -v lists each attempt with how long it took, when its address became known and when the
// attempt began and ended, from the start of the probe.
TEST(Line, ListsEachAttemptWithItsMoments) {
  Outcome outcome;
  outcome.row = Row::kAlive;
  outcome.responseMicroseconds = 2'000'900;
  outcome.replySize = 7;
  outcome.foundAt[0] = 0;
  outcome.tried = {{.address = "[::1]:43",
                    .result = "Connection refused",
                    .took = 90us,
                    .known = 1200us,
                    .began = 1300us,
                    .ended = 1390us},
                   {.address = "127.0.0.1:43",
                    .result = "connected",
                    .took = 400us,
                    .known = 2'000'100us,
                    .began = 2'000'150us,
                    .ended = 2'000'550us}};
  plugin::Options options;
  options.hostname = "x";
  options.verbosity = 1;
  EXPECT_EQ(plugin::formatLongOutput(outcome, options),
            "[::1]:43: Connection refused (0.000090 s; known at 0.001200 s, tried from 0.001300 s "
            "to 0.001390 s)\n"
            "127.0.0.1:43: connected (0.000400 s; known at 2.000100 s, tried from 2.000150 s to "
            "2.000550 s)\n"
            "reply: 7 bytes, 'alive' at offset 0\n");
}

}  // namespace
}  // namespace zentu::testing
