// The HOST -> NODE rule: both forms, the cut of a long node, and the HOSTs refused, UTF-8 that
// RFC 3629 does not allow among them.
#include "node.h"

#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// The count is of copies, not of characters or bytes: "пример" is 6 characters but 12 bytes, so 7
// copies add 84 bytes. With 11 bytes before them and 5 after, that row's host has its 100 bytes. A
// count of zero gives an empty string.
std::string repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// One host with its expected outcome, which is either a node or a refusal message.
struct NodeCase {
  const char* name;
  std::string host;
  std::string node;  // expected, when the host is taken
  // Left empty, it means that the host is taken; the loop derives the expected return value from
  // this, so a refused row has to carry its message.
  std::string failure{};
};

// The overlong rows decode to '/' if the length rule is ignored, as C0 AF does, yet they expect
// this message and not the one for a slash. Surrogates, values past U+10FFFF and cut sequences get
// it too.
constexpr const char* kNotUtf8 = "HOST must be UTF-8 text: it is the value of the server label";
// "[]" is refused with this text as well, although it has two bytes, because nothing stands
// between the brackets.
constexpr const char* kEmpty = "HOST must not be empty";
// This covers the two-byte C1 characters besides tab, line feed, NUL and DEL. The rows fix the
// upper edge: U+009F is refused and U+00A0, the next character, is taken.
constexpr const char* kControl = "HOST must not contain control characters";
// The rows try U+202E, U+061C and U+2069, which are valid UTF-8 and so must be caught by their
// value.
constexpr const char* kMark = "HOST must not contain bidirectional marks";
constexpr const char* kSlash =
    "HOST must not contain '/', which no host name or address has (a systemd instance name is "
    "made with systemd-escape)";

// A host whose labels are all filled with letters, digits and dashes gets the plain form, each dot
// becoming '_'. Any other gets a leading '_' and each remaining byte, dots and underscores
// included, as '_' and two hex digits. So "a.b" gives "a_b" while "a_b" gives "_a_5fb", and the
// two cannot meet. Past 200 bytes a node is cut to its first 136, then a dash and 64 hex digits:
// 201 bytes, a length that no uncut node has.
TEST(Node, Table) {
  const NodeCase cases[] = {
      {.name = "host name", .host = "whois.example.net", .node = "whois_example_net"},
      {.name = "dash kept", .host = "whois-1", .node = "whois-1"},
      {.name = "leading dash is plain", .host = "-x.net", .node = "-x_net"},
      {.name = "IPv4", .host = "192.0.2.1", .node = "192_0_2_1"},
      {.name = "underscore escapes", .host = "whois_example.net", .node = "_whois_5fexample_2enet"},
      {.name = "leading dot escapes", .host = ".net", .node = "__2enet"},
      {.name = "trailing dot escapes", .host = "whois.net.", .node = "_whois_2enet_2e"},
      {.name = "empty label escapes", .host = "a..b", .node = "_a_2e_2eb"},
      {.name = "IPv6 in brackets", .host = "[::1]", .node = "__5b_3a_3a1_5d"},
      {.name = "with port",
       .host = "whois.example.net:4343",
       .node = "_whois_2eexample_2enet_3a4343"},
      {.name = "backslash and quote", .host = "a\\b\"c", .node = "_a_5cb_22c"},
      {.name = "bytes over 0x7f in lower-case hex",
       .host = "\xf0\x9f\x98\x80",
       .node = "__f0_9f_98_80"},
      {.name = "plain node of 200 kept",
       .host = std::string(196, 'a') + ".net",
       .node = std::string(196, 'a') + "_net"},
      {.name = "plain node of 201 cut",
       .host = std::string(197, 'a') + ".net",
       .node = std::string(136, 'a') +
               "-e32f03234449450278fe49b72b3dbbf8e3bea0f6696ae0be47b15cc7e259fda8"},
      {.name = "escaped node of 200 kept",
       .host = "_" + std::string(196, 'a'),
       .node = "__5f" + std::string(196, 'a')},
      {.name = "escaped node of 201 cut",
       .host = "_" + std::string(197, 'a'),
       .node = "__5f" + std::string(132, 'a') +
               "-f76d70635e3021a36ab3b4c96c547537a13cdcfc9df789834bf2083966e11ad7"},
      {.name = "IDN of 100 bytes",
       .host = "nic1.whois." + repeated("пример", 7) + ".рф",
       .node = "_nic1_2ewhois_2e" + repeated("_d0_bf_d1_80_d0_b8_d0_bc_d0_b5_d1_80", 3) +
               "_d0_bf_d1_80-53a2b33dce00adfff88dcb7ecdeaa89b5ee8e0fa2773216c8a2bfda494bf3d39"},
      {.name = "Cyrillic name of 268 characters",
       .host = repeated("сервер-", 38) + "рф",
       .node = "_" + repeated("_d1_81_d0_b5_d1_80_d0_b2_d0_b5_d1_80-", 3) +
               "_d1_81_d0_b5_d1_80_d0_b2-1aa004f17b7e6df8164c179f68d8569b79e2172857d6a9a33d9e035e"
               "b647ec58"},
      {.name = "valid 4-byte form at U+10FFFF",
       .host = "\xf4\x8f\xbf\xbf",
       .node = "__f4_8f_bf_bf"},
      {.name = "empty", .host = "", .node = "", .failure = kEmpty},
      {.name = "empty brackets", .host = "[]", .node = "", .failure = kEmpty},
      {.name = "tab", .host = "whois\t.net", .node = "", .failure = kControl},
      {.name = "line feed", .host = "whois.net\n", .node = "", .failure = kControl},
      {.name = "DEL", .host = "whois\x7f", .node = "", .failure = kControl},
      {.name = "NUL", .host = std::string("a\0b", 3), .node = "", .failure = kControl},
      {.name = "C1 next line", .host = "whois\xc2\x85.example", .node = "", .failure = kControl},
      {.name = "C1 last, U+009F", .host = "whois\xc2\x9f", .node = "", .failure = kControl},
      {.name = "U+00A0 is text", .host = "a\xc2\xa0", .node = "_a_c2_a0"},
      {.name = "right-to-left override", .host = "who\xe2\x80\xaeis", .node = "", .failure = kMark},
      {.name = "arabic letter mark", .host = "\xd8\x9c", .node = "", .failure = kMark},
      {.name = "pop directional isolate", .host = "\xe2\x81\xa9", .node = "", .failure = kMark},
      {.name = "slash", .host = "whois/net", .node = "", .failure = kSlash},
      {.name = "overlong '/'", .host = "a\xc0\xaf", .node = "", .failure = kNotUtf8},
      {.name = "overlong 3-byte", .host = "\xe0\x80\xaf", .node = "", .failure = kNotUtf8},
      {.name = "overlong 4-byte", .host = "\xf0\x80\x80\xaf", .node = "", .failure = kNotUtf8},
      {.name = "surrogate D800", .host = "\xed\xa0\x80", .node = "", .failure = kNotUtf8},
      {.name = "surrogate DFFF", .host = "\xed\xbf\xbf", .node = "", .failure = kNotUtf8},
      {.name = "past U+10FFFF", .host = "\xf4\x90\x80\x80", .node = "", .failure = kNotUtf8},
      {.name = "F5 lead", .host = "\xf5\x80\x80\x80", .node = "", .failure = kNotUtf8},
      {.name = "5-byte form", .host = "\xf8\x88\x80\x80\x80", .node = "", .failure = kNotUtf8},
      {.name = "6-byte form", .host = "\xfc\x84\x80\x80\x80\x80", .node = "", .failure = kNotUtf8},
      {.name = "truncated 3-byte", .host = "whois\xe2\x82", .node = "", .failure = kNotUtf8},
      {.name = "truncated 4-byte", .host = "\xf0\x9f\x98", .node = "", .failure = kNotUtf8},
      {.name = "lone continuation", .host = "\x80", .node = "", .failure = kNotUtf8},
      {.name = "continuation out of range", .host = "\xc3\x28", .node = "", .failure = kNotUtf8},
      {.name = "Latin-1 byte",
       .host = "b\xfc"
               "cher.example",
       .node = "",
       .failure = kNotUtf8},
  };
  for (const NodeCase& row : cases) {
    // The starting text equals no expected node, so a taken host passes only if the call has
    // written its own node here.
    std::string node = "untouched";
    std::string failure;
    const bool taken = nodeOf(row.host, node, failure);
    EXPECT_EQ(taken, row.failure.empty()) << row.name;
    // This is checked for taken hosts too, where the message must have stayed empty.
    EXPECT_EQ(failure, row.failure) << row.name;
    if (taken) {
      EXPECT_EQ(node, row.node) << row.name;
      // The extra one is for cut nodes, which at 136 + 1 + 64 bytes are one longer than the
      // longest node kept whole.
      EXPECT_LE(node.size(), kNodeMost + 1) << row.name;
    }
  }
}

// The port joins the node after any cut, only off port 43; a plain node never holds "__" nor
// ends with '_', so the suffix is never part of another HOST's node.
TEST(Node, Port) {
  // The last row has the longest suffix: its 201-byte cut node grows by "__65535" to 208 bytes.
  // The length limit therefore holds for the node before the port, and this test sets no bound on
  // the joined text.
  const struct {
    std::string host;
    unsigned port;
    std::string node;
  } cases[] = {
      {"whois.example.net", 43, "whois_example_net"},
      {"whois.example.net", 4321, "whois_example_net__4321"},
      {"[::1]", 1, "__5b_3a_3a1_5d__1"},
      {std::string(197, 'a') + ".net", 65535,
       std::string(136, 'a') +
           "-e32f03234449450278fe49b72b3dbbf8e3bea0f6696ae0be47b15cc7e259fda8__65535"},
  };
  // Both strings are new for each row, so nothing left by one host can satisfy the check of the
  // next.
  for (const auto& row : cases) {
    std::string node;
    std::string failure;
    EXPECT_TRUE(nodeOf(row.host, row.port, node, failure)) << row.host;
    EXPECT_EQ(node, row.node) << row.host;
  }
  // The form that takes a port must refuse a bad host with the same message as the form without
  // one.
  std::string node;
  std::string failure;
  EXPECT_FALSE(nodeOf("", 4321, node, failure));
  EXPECT_EQ(failure, kEmpty);
}

// A name is 1 to 200 letters, digits, dashes or underscores. A prefix is one or more such parts
// joined by single dots, so "x.y.z" is a good prefix but "a.b" is no good name.
TEST(Node, NameAndPrefix) {
  EXPECT_TRUE(nameAllowed("primary-1_a"));
  // This is the longest name taken; the 201 characters tried further down are one too many.
  EXPECT_TRUE(nameAllowed(std::string(200, 'n')));
  EXPECT_TRUE(nameAllowed("_"));
  // The two bytes of "é" show that letters outside ASCII are refused, and "a\n" that a line end
  // after a good name is not overlooked.
  for (const std::string name : {"", "a.b", "a b", "a/b", "caf\xc3\xa9", "a\n"})
    EXPECT_FALSE(nameAllowed(name)) << name;
  EXPECT_FALSE(nameAllowed(std::string(201, 'n')));
  for (const std::string prefix : {"a", "dc-1.probes_a", "_.-", "x.y.z"})
    EXPECT_TRUE(prefixAllowed(prefix)) << prefix;
  // ".a", "a." and "a..b" each contain an empty part, which would make an empty level in a dotted
  // path.
  for (const std::string prefix : {"", ".a", "a.", "a..b", "a b", "a/b", "caf\xc3\xa9", "a\n"})
    EXPECT_FALSE(prefixAllowed(prefix)) << prefix;
}

}  // namespace
}  // namespace zentu
