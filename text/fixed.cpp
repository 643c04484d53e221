// Decimal and fixed-point text, without the locale.
#include "fixed.h"

#include <charconv>

namespace zentu {

// Appends integers to a caller's string with std::to_chars, and builds fixed-point text from the
// whole part and a padded fraction.
void appendDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendFixed(std::string& out, std::int64_t value, int decimals) {
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  appendDecimal(out, value / scale);
  out += '.';
  // Adding scale keeps leading zeros: 37 with 3 decimals gives "1037", whose first digit is
  // skipped.
  const std::string fraction = std::to_string(value % scale + scale);
  out.append(fraction, 1, std::string::npos);
}

std::string fixed(std::int64_t value, int decimals) {
  std::string text;
  appendFixed(text, value, decimals);
  return text;
}

}  // namespace zentu
