// check_zentu_whois's command line: the refusals it answers with UNKNOWN before any probe, and
// its rule for a number of seconds.
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host_names.h"
#include "options.h"
#include "request_options.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"
#include "under_test.h"
#include "verdict.h"

namespace zentu::testing {
namespace {

// A command line the plugin refuses: UNKNOWN with these words, nothing on stderr.
struct RefusalCase {
  // One element is one argument of the run, passed on as it stands, so a row can hold a trailing
  // space, an empty string or a line break inside a single value. An empty vector is the run with
  // no arguments at all.
  std::vector<std::string> args;
  // Only the words that differ from row to row. The test puts "WHOIS UNKNOWN - " before them and a
  // newline after them, then compares the whole of standard output, so a change of wording in the
  // plugin has to be matched here letter for letter.
  std::string refusal;
};

// Most rows pass the host x, which draws no refusal itself, so that the other option is what gets
// refused. Some rows pin which refusal wins: 1.0000001x has too many decimals and a stray letter,
// and is reported as no number, not as too fine. With -t, 0.0009 is 900 microseconds, fine enough
// to be read but under the one-millisecond minimum. The longest name plus two dots is refused,
// while plugin_test.cpp passes the same name with one dot on to the resolver.
const RefusalCase kRefusals[] = {
    {.args = {}, .refusal = "--hostname HOST is required"},
    {.args = {"-w", "1"}, .refusal = "--hostname HOST is required"},
    {.args = {"-H"}, .refusal = "option -H needs a value"},
    {.args = {"-H", "x", "--timeout"}, .refusal = "option --timeout needs a value"},
    {.args = {"-H", "x", "-w", "1,5"},
     .refusal = "--warning: '1,5' is not a number of seconds, as in 1.5"},
    {.args = {"-H", "x", "-c", "-1"},
     .refusal = "--critical: '-1' is not a number of seconds, as in 1.5"},
    {.args = {"-H", "x", "-t", "1e3"},
     .refusal = "--timeout: '1e3' is not a number of seconds, as in 1.5"},
    {.args = {"-H", "x", "-t", "0.0009"},
     .refusal = "--timeout: '0.0009' is less than a millisecond"},
    {.args = {"-H", "x", "-w", "1.0000001x"},
     .refusal = "--warning: '1.0000001x' is not a number of seconds, as in 1.5"},
    {.args = {"-H", "x", "-w", "0.0000001"},
     .refusal = "--warning: '0.0000001' is finer than a microsecond"},
    {.args = {"-H", "x", "-c", "1.0000009"},
     .refusal = "--critical: '1.0000009' is finer than a microsecond"},
    {.args = {"-H", "x", "-t", "2.50000001"},
     .refusal = "--timeout: '2.50000001' is finer than a microsecond"},
    {.args = {"-H", "x", "--bogus=1"}, .refusal = "unknown option --bogus"},
    {.args = {"-H", "x", "-z"}, .refusal = "unknown option -z"},
    {.args = {"-H", "x", "--version=2"}, .refusal = "option --version takes no value"},
    {.args = {"-H", "127.0.0.1", "extra"}, .refusal = "unexpected argument 'extra'"},
    {.args = {"-H", "x", "--verbose=2"}, .refusal = "option --verbose takes no value"},
    // An -H that cannot be a host: never in the line, which it would cut or forge.
    {.args = {"-H", "127.0.0.1\nWHOIS OK - forged"},
     .refusal = "--hostname: a host cannot contain control characters"},
    {.args = {"-H", "127.0.0.1\r"},
     .refusal = "--hostname: a host cannot contain control characters"},
    {.args = {"-H", "a\x7f"}, .refusal = "--hostname: a host cannot contain control characters"},
    {.args = {"-H", "whois\xc2\x85.example"},
     .refusal = "--hostname: a host cannot contain control characters"},
    {.args = {"-H", "who\xe2\x80\xaeis"},
     .refusal = "--hostname: a host cannot contain bidirectional marks"},
    {.args = {"-H", "who\xffis"}, .refusal = "--hostname: a host must be UTF-8 text"},
    {.args = {"-H", "127.0.0.1|time=1s"}, .refusal = "--hostname: a host cannot contain '|'"},
    {.args = {"-H", kLongestName + "x"},
     .refusal = "--hostname: longer than a host name can be (253 bytes)"},
    {.args = {"-H", kLongestName + ".."},
     .refusal = "--hostname: longer than a host name can be (253 bytes)"},
    {.args = {"-H", std::string(100'000, 'a')},
     .refusal = "--hostname: longer than a host name can be (253 bytes)"},
    {.args = {"-H", "127.0.0.2:43"},
     .refusal = "--hostname: '127.0.0.2:43' carries a port; give the port with --port"},
    {.args = {"-H", "[::1]:43"},
     .refusal = "--hostname: '[::1]:43' carries a port; give the port with --port"},
    {.args = {"-H", "::1"},
     .refusal = "--hostname: '::1' is an IPv6 address without square brackets, as in [::1]"},
    {.args = {"-H", "[::1"},
     .refusal = "--hostname: '[::1': invalid address: misplaced square bracket"},
    {.args = {"-H", "a:b"}, .refusal = "--hostname: 'a:b': " + kColonRule},
    // -E is check_tcp's escape, which this plugin does not have.
    {.args = {"-H", "x", "-E"}, .refusal = "unknown option -E"},
};

// The refusals of the options that say what the probe asks, worded the same in every front end
// that takes them.
const RefusalCase kRequestRefusals[] = {
    // A port is a decimal number from 1 to 65535.
    {.args = {"-H", "x", "-p", "0"}, .refusal = "--port: '0' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "-p", "65536"},
     .refusal = "--port: '65536' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "--port=whois"},
     .refusal = "--port: 'whois' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "-p", "-1"}, .refusal = "--port: '-1' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "-p", "+43"}, .refusal = "--port: '+43' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "-p", "43 "}, .refusal = "--port: '43 ' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "-p", ""}, .refusal = "--port: '' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "-p", "18446744073709551659"},
     .refusal = "--port: '18446744073709551659' is not a port number, 1 to 65535"},
    {.args = {"-H", "x", "-p"}, .refusal = "option -p needs a value"},
    // A query is one line of text: no line end of its own, no control byte, not too long.
    {.args = {"-H", "x", "-q", "example.test\r\n"},
     .refusal = "--query: a query cannot contain control characters; its line end is added"},
    {.args = {"-H", "x", "--query=a\tb"},
     .refusal = "--query: a query cannot contain control characters; its line end is added"},
    {.args = {"-H", "x", "-q", "a\x7f"},
     .refusal = "--query: a query cannot contain control characters; its line end is added"},
    // Nor a C1 control, a mark that turns the text's direction, or bytes that are no UTF-8.
    {.args = {"-H", "x", "-q",
              "a\xc2\x85"
              "b"},
     .refusal = "--query: a query cannot contain control characters; its line end is added"},
    {.args = {"-H", "x", "-q",
              "a\xe2\x80\xae"
              "b"},
     .refusal = "--query: a query cannot contain bidirectional marks"},
    {.args = {"-H", "x", "-q",
              "b\xfc"
              "cher"},
     .refusal = "--query: a query must be UTF-8 text"},
    {.args = {"-H", "x", "-q", std::string(513, 'q')},
     .refusal = "--query: longer than a query can be (512 bytes)"},
    // A text to look for is named in the line: it must be one the line can carry.
    {.args = {"-H", "x", "-e", ""},
     .refusal = "--expect: an empty text would be found in every reply"},
    {.args = {"-H", "x", "-e", "alive", "--expect="},
     .refusal = "--expect: an empty text would be found in every reply"},
    {.args = {"-H", "x", "-e", "Domain\r\nWHOIS OK"},
     .refusal = "--expect: a text cannot contain control characters"},
    {.args = {"-H", "x", "-e", "OK\xc2\x85WHOIS"},
     .refusal = "--expect: a text cannot contain control characters"},
    {.args = {"-H", "x", "-e",
              "\xc2\x9b"
              "31m"},
     .refusal = "--expect: a text cannot contain control characters"},
    {.args = {"-H", "x", "-e", "Registrar:\xe2\x80\xae"},
     .refusal = "--expect: a text cannot contain bidirectional marks"},
    {.args = {"-H", "x", "-e", "\xe2\x80\x8f"},
     .refusal = "--expect: a text cannot contain bidirectional marks"},
    {.args = {"-H", "x", "-e", "x\xe2\x81\xa6"},
     .refusal = "--expect: a text cannot contain bidirectional marks"},
    {.args = {"-H", "x", "-e", "\xff"}, .refusal = "--expect: a text must be UTF-8 text"},
    {.args = {"-H", "x", "-e", "\xc0\xbc"}, .refusal = "--expect: a text must be UTF-8 text"},
    {.args = {"-H", "x", "-e", "\xed\xa0\x80"}, .refusal = "--expect: a text must be UTF-8 text"},
    {.args = {"-H", "x", "-e", "a\xe2\x80"}, .refusal = "--expect: a text must be UTF-8 text"},
    {.args = {"-H", "x", "-e", "\xf4\x90\x80\x80"},
     .refusal = "--expect: a text must be UTF-8 text"},
    {.args = {"-H", "x", "-e", "a|time=1s"}, .refusal = "--expect: a text cannot contain '|'"},
    {.args = {"-H", "x", "-e", std::string(513, 'e')},
     .refusal = "--expect: longer than a text to look for can be (512 bytes)"},
    {.args = {"-H", "x", "-e", "1", "-e", "2", "-e", "3", "-e", "4",  "-e", "5",
              "-e", "6", "-e", "7", "-e", "8", "-e", "9", "-e", "10", "-e", "11"},
     .refusal = "--expect: at most 10 texts"},
    {.args = {"-H", "x", "--all=1"}, .refusal = "option --all takes no value"},
    {.args = {"-H", "x", "--extended-perfdata=yes"},
     .refusal = "option --extended-perfdata takes no value"},
};

// No refusal lets the plugin probe: the server sees nobody.
TEST(CommandLine, EndsBeforeAnyProbe) {
  // GTEST_SKIP returns from the test body, so this has to stand ahead of the two servers: a
  // skipped run then starts neither of them.
  if (!sandboxReady()) GTEST_SKIP();
  // Both servers are locals of the test, not of the loop: they stay up across every row and go
  // away only after the final check on contact.
  ScriptedNameServer dns(kNoSuchNameServer);
  ScriptedServer server("127.0.0.1", kAliveReply);
  // The two tables are arrays of different lengths, so their rows are copied into one vector to go
  // through the same loop against the same server.
  std::vector<RefusalCase> all(std::begin(kRefusals), std::end(kRefusals));
  // One of these rows guards against wraparound: 18446744073709551659 is 2^64 + 43, which a 64-bit
  // parse without an overflow check would take for port 43 and accept.
  all.insert(all.end(), std::begin(kRequestRefusals), std::end(kRequestRefusals));
  for (const RefusalCase& c : all) {
    // Adds the expected words to each failure message of this row. Rows can share a refusal, as
    // the first two of kRefusals do, so the trace may fit more than one of them.
    SCOPED_TRACE(c.refusal);
    const Captured run = runPluginWith(kProgram, c.args);
    // Equality rather than a search: a second line, performance data after a '|' or a piece of a
    // rejected host would each fail the row. For the arguments {"-H"} the output must be "WHOIS
    // UNKNOWN - option -H needs a value" and one newline. The checks are EXPECTs, so a failing row
    // still shows its stderr and status, and the later rows still run.
    EXPECT_EQ(run.out, "WHOIS UNKNOWN - " + c.refusal + "\n");
    EXPECT_EQ(run.err, "");
    // 3 is the exit status monitoring plugins use for UNKNOWN; the words alone would not tell a
    // scheduler the state.
    EXPECT_EQ(run.status, 3);
  }
  // Asked once after the loop, so it covers all the rows together: a failure here says that some
  // row probed, not which one.
  EXPECT_FALSE(server.contacted());
}

// A number of seconds and the microseconds it stands for; none for a text refused.
struct SecondsCase {
  // Doubles as the message of a failed check, since this loop sets no trace.
  const char* text;
  // Left out of a row, it is empty and means the text must be refused. That is not the same as 0,
  // which is the value the accepted text "0" must give.
  std::optional<std::int64_t> micros{};
};

// Decimals past the sixth are accepted only when they are zeros: 0.00000100 is 1 microsecond,
// while 0.0000019 is refused instead of being cut to 1. Digits may be missing on one side of the
// point but not on both. The last row is about range: 9223372036855 seconds is 9223372036855000000
// microseconds, past the signed 64-bit maximum of 9223372036854775807, while one second less still
// fits.
const SecondsCase kSecondsCases[] = {
    {.text = "10", .micros = 10'000'000},
    {.text = "1.5", .micros = 1'500'000},
    {.text = ".25", .micros = 250'000},
    {.text = "1.", .micros = 1'000'000},
    {.text = "0", .micros = 0},
    {.text = "0.0000019"},
    {.text = "2.50000001"},
    {.text = "1.0000000", .micros = 1'000'000},
    {.text = "0.00000100", .micros = 1},
    {.text = "007.000001", .micros = 7'000'001},
    {.text = ""},
    {.text = "."},
    {.text = "1.2.3"},
    {.text = "+1"},
    {.text = "-1"},
    {.text = " 1"},
    {.text = "1 "},
    {.text = "1e3"},
    {.text = "inf"},
    {.text = "nan"},
    {.text = "0x10"},
    {.text = "1,5"},
    {.text = "9223372036855"},
};

// Calls the parser directly, with no child process or server, so it needs no sandbox check and
// runs where the other test is skipped.
TEST(Seconds, AcceptsPlainDecimalsOnly) {
  for (const SecondsCase& c : kSecondsCases) {
    // Set afresh for each row to a value no accepted text can give. If the parser returned true
    // for "0" without storing a result, the count would be -1 and not a 0 that happened to be
    // right.
    std::chrono::microseconds out{-1};
    const bool parsed = plugin::parseSeconds(c.text, out);
    EXPECT_EQ(parsed, c.micros.has_value()) << c.text;
    // What the parser leaves in out after a refusal is not checked, so callers cannot take a
    // promise about it from this test.
    if (c.micros) {
      // For ".25" the count must be exactly 250000; the comparison is between integers, with no
      // tolerance for rounding.
      EXPECT_EQ(out.count(), *c.micros) << c.text;
    }
  }
}

}  // namespace
}  // namespace zentu::testing
