// Reads the request options' values and words their help.
#include "request_options.h"

#include <algorithm>
#include <charconv>

#include "probe.h"

namespace zentu::plugin {

// Takes ASCII digits and nothing else, so an empty text, a sign, a blank or a decimal point is
// refused, while leading zeros pass. takePort needs this ahead of std::from_chars, which stops at
// the first other character and still reports success: "43x" would be read as 43.
bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Compares bytes as unsigned char, since a byte from 0x80 up could be negative as a plain char and
// would then count as below 0x20. Such bytes pass here; the control characters U+0080 to U+009F
// take two bytes in UTF-8 and are found by textFault, which decodes first.
bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

namespace {

// The character that begins at text[at] and its length in bytes; false for bytes that are no
// UTF-8 character (a stray or missing continuation, an overlong form, a surrogate, past U+10FFFF).
bool decode(std::string_view text, std::size_t at, char32_t& character, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  character = lead;
  if (lead < 0x80) return true;
  // 0x80 to 0xbf are continuation bytes, 0xc0 and 0xc1 could only begin overlong forms of ASCII,
  // and a lead above 0xf4 would pass U+10FFFF.
  if (lead < 0xc2 || lead > 0xf4) return false;
  length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  // A character cut off by the end of the text is refused before the loop below reads its
  // continuation bytes.
  if (at + length > text.size()) return false;
  // The shift leaves the lead's payload bits: 5, 4 or 3 of them for a length of 2, 3 or 4. For the
  // bytes c3 a9, 0xc3 & 0x1f is 3, and 3 << 6 | 0x29 gives U+00E9.
  character = lead & (0x7fU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return false;
    character = character << 6 | (byte(at + i) & 0x3fU);
  }
  // The least character that needs each length, indexed by that length. The bytes e0 80 80 decode
  // to 0, below 0x800, and are refused as overlong.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  return character >= kLeast[length] && character <= 0x10ffff &&
         (character < 0xd800 || character > 0xdfff);
}

// The marks that turn the direction of the text after them, so that a line shows other than
// what it holds.
bool bidirectionalMark(char32_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// Bytes that are no UTF-8 outrank a control character, which outranks a bidirectional mark,
// wherever each stands in the text. So only the first ends the scan at once; the others are
// remembered while the rest is read. An empty text has no fault, so callers that mind emptiness
// check it themselves.
TextFault textFault(std::string_view text) {
  TextFault fault = TextFault::kNone;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    char32_t c = 0;
    if (!decode(text, at, c, length)) return TextFault::kNotUtf8;
    // Tested on the decoded character, not on bytes: 0x80 to 0x9f also occur as continuation bytes
    // of ordinary letters, as in c3 89 for U+00C9.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      fault = TextFault::kControl;
    } else if (bidirectionalMark(c) && fault == TextFault::kNone) {
      fault = TextFault::kBidirectional;
    }
  }
  return fault;
}

// A TCP port, 1 to kHighestPort.
Parsed takePort(const char* text, RequestOptions& request, std::string& message) {
  const std::string_view digits(text);
  unsigned port = 0;
  // The order matters: digits first, then the conversion, whose error catches a number too large
  // for unsigned, then the range, which refuses "0". request.port is written only once all three
  // have passed.
  if (!allDigits(digits) ||
      std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc() ||
      port < 1 || port > kHighestPort) {
    message = std::string("--port: '") + text + "' is not a port number, 1 to " +
              std::to_string(kHighestPort);
    return Parsed::kBadUsage;
  }
  request.port = port;
  return Parsed::kRun;
}

// The query line for the text, its line end added.
Parsed takeQuery(const char* text, RequestOptions& request, std::string& message) {
  const std::string_view query(text);
  const TextFault fault = textFault(query);
  if (fault != TextFault::kNone) {
    message = fault == TextFault::kNotUtf8 ? "--query: a query must be UTF-8 text"
              : fault == TextFault::kBidirectional
                  ? "--query: a query cannot contain bidirectional marks"
                  : "--query: a query cannot contain control characters; its line end is added";
    return Parsed::kBadUsage;
  }
  // Counts bytes, not characters, and leaves out the line end, so a query of exactly kLongestQuery
  // bytes is accepted.
  if (query.size() > kLongestQuery) {
    message = "--query: longer than a query can be (" + std::to_string(kLongestQuery) + " bytes)";
    return Parsed::kBadUsage;
  }
  request.query = query;
  // Added after the control character check, which would refuse it. As that check also refuses a
  // CR or LF in the text, what is sent stays a single line. An empty query passes and is sent as
  // the line end alone.
  request.query += kQueryLineEnd;
  return Parsed::kRun;
}

// Adds the text to those looked for, unless it is there already; refuses a text the line could
// not name as it is, or one too many.
Parsed takeExpected(const char* text, RequestOptions& request, std::string& message) {
  const std::string_view expected(text);
  // The list holds views into the argument, not copies, so the argument's characters must outlive
  // the request.
  std::vector<std::string_view>& texts = request.expected;
  if (expected.empty()) {
    message = "--expect: an empty text would be found in every reply";
  } else if (textFault(expected) == TextFault::kNotUtf8) {
    message = "--expect: a text must be UTF-8 text";
  } else if (textFault(expected) == TextFault::kControl) {
    message = "--expect: a text cannot contain control characters";
  } else if (textFault(expected) == TextFault::kBidirectional) {
    message = "--expect: a text cannot contain bidirectional marks";
  } else if (expected.find('|') != std::string_view::npos) {
    // The plugin's line uses '|' to divide its text from the performance data, so a text named
    // there with one would cut the line early.
    message = "--expect: a text cannot contain '|'";
  } else if (expected.size() > kLongestExpected) {
    message = "--expect: longer than a text to look for can be (" +
              std::to_string(kLongestExpected) + " bytes)";
  } else if (std::find(texts.begin(), texts.end(), expected) != texts.end()) {
    // Tested before the count, so repeating a text is accepted even when the list is full, and the
    // list keeps each text once, in the order first given.
    return Parsed::kRun;
  } else if (texts.size() == kMostExpected) {
    message = "--expect: at most " + std::to_string(kMostExpected) + " texts";
  } else {
    texts.push_back(expected);
    return Parsed::kRun;
  }
  return Parsed::kBadUsage;
}

namespace {

// "\"alive\"": a text as the help quotes it.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Built from the constants that takePort checks against, so the help follows the rule;
// help_test.cpp spells the result out and has to change with them.
std::string portHelp() {
  return "    The server's TCP port, 1 to " + std::to_string(kHighestPort) + " (default " +
         std::to_string(kPort) + "; RWhois uses 4321)\n";
}

std::string queryHelp() {
  return "    The query sent (default " + quoted(kQueryText) +
         "), followed by CR LF. One with control\n"
         "    characters or longer than " +
         std::to_string(kLongestQuery) + " bytes is UNKNOWN.\n";
}

std::string expectHelp() {
  return "    A text that makes the reply good, compared byte for byte (default " +
         quoted(stringToLookFor) +
         ").\n"
         "    Repeatable, up to " +
         std::to_string(kMostExpected) +
         " texts: any one found is good. The line names the texts\n"
         "    found, or those missing and the reply's size. Expect a text that only a working\n"
         "    server's answer holds: a server that echoes the query " +
         quoted(kQueryText) + " also\n    returns " + quoted(stringToLookFor) + ".\n";
}

std::string allHelp() { return "    Every -e text must be in the reply.\n"; }

// The labels are written out here and must match kPhaseLabels and kSizeLabel. The phases share out
// the response time without a gap: 12, 138, 1999850 and 321 µs make 2000321 µs.
std::string extendedHelp() {
  return "    For a complete reply, the phases of the probe after the performance data, in\n"
         "    seconds, adding up to time: time_resolve (until the address that connected\n"
         "    was known), time_connect (from then until connected), time_firstbyte (the\n"
         "    query sent and the first byte of the reply), time_transfer (the rest of the\n"
         "    reply); then size, the reply's bytes.\n";
}

}  // namespace zentu::plugin
