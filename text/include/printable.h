// The one rule for a user's text that a line, a label or a log record shows as it is.
#pragma once

#include <string_view>

namespace zentu {

// What keeps a text from being printable UTF-8 text, which a line can show as it is: bytes that
// are no UTF-8 (the worst), a control character (C0, DEL or C1), or a bidirectional mark.
enum class TextFault { kNone, kBidirectional, kControl, kNotUtf8 };
TextFault textFault(std::string_view text);

// True when text is a non-empty run of ASCII digits.
bool allDigits(std::string_view text);

}  // namespace zentu
