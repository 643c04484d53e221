// Reads the request options' values and words their help.
#include "request_options.h"

#include <algorithm>

#include "host_port.h"
#include "printable.h"

namespace zentu {

// The span borrows: it points into request.expected, or into the static kMarkers when no -e was
// given. It stays valid only while the request lives and no further text is added, since a
// push_back may move the vector's storage.
std::span<const std::string_view> expectedTexts(const RequestOptions& request) {
  if (request.expected.empty()) return kMarkers;
  return request.expected;
}

// The result's query is a view of request.query, so the request must outlive the probe and stay
// unchanged during it. Family and listAttempts keep their defaults; a front end that wants others
// sets them on the result.
Request probeRequest(const RequestOptions& request) {
  return {.query = request.query, .expected = expectedTexts(request), .all = request.all};
}

// A TCP port, 1 to kHighestPort.
Parsed takePort(const char* text, RequestOptions& request, std::string& message) {
  const std::string_view digits(text);
  unsigned port = 0;
  // The digit test runs first, so a sign or a space never reaches portNumber. "0" and "65536" are
  // refused by the range. request.port is written only after all tests pass.
  if (!allDigits(digits) || !portNumber(digits, port) || port < 1 || port > kHighestPort) {
    message = std::string("--port: '") + text + "' is not a port number, 1 to " +
              std::to_string(kHighestPort);
    return Parsed::kBadUsage;
  }
  request.port = port;
  return Parsed::kRun;
}

std::string textRefusal(TextFault fault, std::string_view option, std::string_view noun) {
  const std::string start = std::string(option) + ": a " + std::string(noun);
  switch (fault) {
    case TextFault::kNotUtf8:
      return start + " must be UTF-8 text";
    case TextFault::kControl:
      return start + " cannot contain control characters";
    case TextFault::kBidirectional:
      return start + " cannot contain bidirectional marks";
    case TextFault::kNone:
      break;
  }
  return "";
}

// The query line for the text, its line end added.
Parsed takeQuery(const char* text, RequestOptions& request, std::string& message) {
  const std::string_view query(text);
  const TextFault fault = textFault(query);
  if (fault != TextFault::kNone) {
    message = textRefusal(fault, "--query", "query");
    // A user who typed the CR LF into the query lands here, so the message says that it is not
    // needed.
    if (fault == TextFault::kControl) message += "; its line end is added";
    return Parsed::kBadUsage;
  }
  // The limit counts the text without its line end: 512 bytes pass, and the line sent is then 514.
  if (query.size() > kLongestQuery) {
    message = "--query: longer than a query can be (" + std::to_string(kLongestQuery) + " bytes)";
    return Parsed::kBadUsage;
  }
  // Assigning replaces the default, which already ends in CR LF, or an earlier -q: the last one
  // given wins.
  request.query = query;
  request.query += kQueryLineEnd;
  return Parsed::kRun;
}

// Adds the text to those looked for, unless it is there already; refuses a text the line could
// not name as it is, or one too many.
Parsed takeExpected(const char* text, RequestOptions& request, std::string& message) {
  // Only the view is stored, so the characters behind text must live as long as the request.
  const std::string_view expected(text);
  std::vector<std::string_view>& texts = request.expected;
  if (expected.empty()) {
    message = "--expect: an empty text would be found in every reply";
  } else if (textFault(expected) != TextFault::kNone) {
    message = textRefusal(textFault(expected), "--expect", "text");
  } else if (expected.find('|') != std::string_view::npos) {
    message = "--expect: a text cannot contain '|'";
  } else if (expected.size() > kLongestExpected) {
    message = "--expect: longer than a text to look for can be (" +
              std::to_string(kLongestExpected) + " bytes)";
  } else if (std::find(texts.begin(), texts.end(), expected) != texts.end()) {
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

std::string portHelp() {
  return "    The server's TCP port, 1 to " + std::to_string(kHighestPort) + " (default " +
         std::to_string(kPort) + "; RWhois uses 4321)\n";
}

std::string queryHelp() {
  return "    The query sent (default " + quoted(kQueryText) +
         "), followed by CR LF. One with control\n"
         "    characters or longer than " +
         std::to_string(kLongestQuery) + " bytes is refused.\n";
}

std::string expectHelp() {
  return "    A text that makes the reply good, compared byte for byte (default " +
         quoted(stringToLookFor) +
         ").\n"
         "    Repeatable, up to " +
         std::to_string(kMostExpected) +
         " texts: any one found is good. The record names the\n"
         "    texts found, or those missing and the reply's size. Expect a text that only a\n"
         "    working server's answer holds: a server that echoes the query " +
         quoted(kQueryText) + "\n    also returns " + quoted(stringToLookFor) + ".\n";
}

// Without -e the marker is the only text, so -A then changes nothing.
std::string allHelp() { return "    Every -e text must be in the reply.\n"; }

// The phases are those of Outcome::phaseMicroseconds: ends at 2000, 5000, 9000 and 10000
// microseconds give 2000, 3000, 4000 and 1000.
std::string extendedHelp() {
  return "    For a probe that read a reply, the phases of the probe as well, adding up to\n"
         "    its duration: resolve (until the address that connected was known), connect\n"
         "    (from then until the connection was open), firstbyte (the query sent and the\n"
         "    first byte of the reply), transfer (the rest of the reply).\n";
}

}  // namespace zentu
