// Decimal and fixed-point text: every digit kept, cut and never rounded.
#include "fixed.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Runs fixed over a table that includes zero, fractions with leading zeros and whole seconds, then
// calls appendDecimal repeatedly on one string, so that each number must land after the text
// already there, up to the largest 64-bit value.
TEST(Fixed, Table) {
  const struct {
    std::int64_t value;
    int decimals;
    const char* text;
  } cases[] = {
      {0, 6, "0.000000"},
      {42, 3, "0.042"},
      {3999, 3, "3.999"},
      {3456, 6, "0.003456"},
      {1999850, 6, "1.999850"},
      {1000000, 6, "1.000000"},
      {86400000000, 6, "86400.000000"},
  };
  for (const auto& row : cases) EXPECT_EQ(fixed(row.value, row.decimals), row.text) << row.value;
}

TEST(Fixed, Decimal) {
  std::string text;
  appendDecimal(text, -42);
  text += ' ';
  appendDecimal(text, 812);
  text += ' ';
  appendDecimal(text, INT64_MAX);
  EXPECT_EQ(text, "-42 812 9223372036854775807");
}

}  // namespace
}  // namespace zentu
