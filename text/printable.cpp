// The printable-text rule: each character decoded, the worst fault kept.
#include "printable.h"

#include "utf8.h"

namespace zentu {
namespace {

// The marks that turn the direction of the text after them, so that a line shows other than
// what it holds.
bool bidirectionalMark(char32_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

TextFault textFault(std::string_view text) {
  TextFault fault = TextFault::kNone;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    char32_t c = 0;
    if (!decodeUtf8(text, at, c, length)) return TextFault::kNotUtf8;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      fault = TextFault::kControl;
    } else if (bidirectionalMark(c) && fault == TextFault::kNone) {
      fault = TextFault::kBidirectional;
    }
  }
  return fault;
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace zentu
