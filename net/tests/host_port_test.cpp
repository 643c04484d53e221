// The host:port rule: each form split or refused, with and without an optional port, and the
// port numbers read.
#include "host_port.h"

#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// The rows compare these texts whole, so rewording a message in splitHostPort means changing it
// here too.
constexpr const char* kNoPort = "invalid address: no port";
constexpr const char* kBracket = "invalid address: misplaced square bracket";
constexpr const char* kColon =
    "invalid address: a host with a colon must be enclosed in square brackets, as in [::1]";

// The last colon decides the split even inside brackets: with a port required, "[::1]" would
// divide into "[:" and "1]", hence the bracket failure and not kNoPort. "[::1:43" breaks both
// rules, and the bracket is the one reported.
TEST(HostPort, Split) {
  const struct {
    const char* address;
    bool portOptional;
    const char* host;
    const char* port;
    const char* failure;
  } cases[] = {
      {"whois.example:43", false, "whois.example", "43", ""},
      {"[::1]:43", false, "::1", "43", ""},
      {":43", false, "", "43", ""},
      {"whois.example", false, "", "", kNoPort},
      {"[::1]", false, "", "", kBracket},
      {"::1:43", false, "", "", kColon},
      {"[::1:43", false, "", "", kBracket},
      {"a]:43", false, "", "", kBracket},
      {"[a]b]:43", false, "", "", kBracket},
      {"carbon", true, "carbon", "", ""},
      {"carbon:2004", true, "carbon", "2004", ""},
      {"[::1]", true, "::1", "", ""},
      {"[::1]:2004", true, "::1", "2004", ""},
      {"carbon:", true, "carbon", "", ""},
      {"a:b:c", true, "", "", kColon},
      {"[::1]x", true, "", "", kBracket},
  };
  for (const auto& row : cases) {
    HostPort out;
    std::string failure;
    const bool split = splitHostPort(row.address, out, failure, row.portOptional);
    EXPECT_EQ(split, *row.failure == '\0') << row.address;
    EXPECT_EQ(failure, row.failure) << row.address;
    // After a refusal the contents of out are left unchecked; the empty host and port in those
    // rows are only fillers.
    if (!split) continue;
    EXPECT_EQ(out.host, row.host) << row.address;
    EXPECT_EQ(out.port, row.port) << row.address;
  }
}

// Leading zeros are accepted whatever the length, while a sign, a trailing space or a value past
// 65535 is refused; "99999999999" does not even fit 32 bits.
TEST(HostPort, PortNumber) {
  const struct {
    const char* text;
    bool taken;
    unsigned port;
  } cases[] = {
      {"43", true, 43},    {"0", true, 0},   {"65535", true, 65535},    {"0002003", true, 2003},
      {"65536", false, 0}, {"", false, 0},   {"+43", false, 0},         {"-1", false, 0},
      {"43 ", false, 0},   {"4x", false, 0}, {"99999999999", false, 0},
  };
  for (const auto& row : cases) {
    // No row expects 7, so it shows whether a refused text such as "65536" left port untouched.
    unsigned port = 7;
    EXPECT_EQ(portNumber(row.text, port), row.taken) << row.text;
    EXPECT_EQ(port, row.taken ? row.port : 7) << row.text;
  }
}

// A true result does not promise a valid address: "a:b:43" ends in a port, yet splitHostPort
// refuses a host with a bare colon. In "[::43" the bracket never closes, so its last colon still
// counts as inside.
TEST(HostPort, EndsInPort) {
  const struct {
    const char* host;
    bool port;
  } cases[] = {
      {"127.0.0.2:43", true}, {"[::1]:43", true},       {"whois.example:", false}, {"[::1]", false},
      {"[::43", false},       {"whois.example", false}, {"a:b:43", true},          {"a:b", false},
  };
  for (const auto& row : cases) EXPECT_EQ(endsInPort(row.host), row.port) << row.host;
}

}  // namespace
}  // namespace zentu
