// The UTF-8 decoder against RFC 3629's table.
#include "utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Each boundary of RFC 3629's table, the first and last of every range, taken or refused.
TEST(Utf8, Boundaries) {
  struct Utf8Case {
    const char* text;
    bool valid;
  };
  const Utf8Case cases[] = {
      {"", true},
      {"\x7f", true},
      {"\xc2\x80", true},           // U+0080
      {"\xc1\xbf", false},          // U+007F overlong
      {"\xdf\xbf", true},           // U+07FF
      {"\xe0\xa0\x80", true},       // U+0800
      {"\xe0\x9f\xbf", false},      // U+07FF overlong
      {"\xed\x9f\xbf", true},       // U+D7FF
      {"\xed\xa0\x80", false},      // U+D800
      {"\xee\x80\x80", true},       // U+E000
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\xf0\x90\x80\x80", true},   // U+10000
      {"\xf0\x8f\xbf\xbf", false},  // U+FFFF overlong
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xf4\x90\x80\x80", false},  // U+110000
      {"\xe1\x80\xc0", false},      // second continuation out of range
      {"\xe1\x80", false},          // cut short
  };
  for (const Utf8Case& row : cases)
    EXPECT_EQ(wellFormedUtf8(row.text), row.valid)
        << ::testing::PrintToString(std::string(row.text));
}

}  // namespace
}  // namespace zentu
