// The printable-text rule that HOST, -q and -e share.
#include "printable.h"

#include <string_view>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Printable UTF-8 text passes whatever its script; the faults are named worst first.
TEST(Texts, PrintableUtf8IsText) {
  const struct {
    std::string_view text;
    TextFault fault;
  } cases[] = {
      {"Domain Name:", TextFault::kNone},
      {"b\xc3\xbc"
       "cher",
       TextFault::kNone},
      {"\xe5\x90\x8d\xe5\x89\x8d:", TextFault::kNone},
      {"\xf0\x9f\x98\x80", TextFault::kNone},
      {"\xc2\xa0", TextFault::kNone},
      {"\xe2\x80\xaa\x01", TextFault::kControl},
      {"\x01\xff", TextFault::kNotUtf8},
      {"\xd8\x9c", TextFault::kBidirectional},
  };
  for (const auto& c : cases) EXPECT_EQ(textFault(c.text), c.fault) << c.text;
}

}  // namespace
}  // namespace zentu
