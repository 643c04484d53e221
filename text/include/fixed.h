// Whole numbers as decimal text, and fixed-point numbers of a set count of decimals: the
// response times and phases every front end prints.
#pragma once

#include <cstdint>
#include <string>

namespace zentu {

// "-42", "812": no sign for a positive number, no padding.
void appendDecimal(std::string& out, std::int64_t value);

// value / 10^decimals, non-negative, with exactly that many decimals, cut: (37, 3) gives
// "0.037", (3456, 6) gives "0.003456".
void appendFixed(std::string& out, std::int64_t value, int decimals);
std::string fixed(std::int64_t value, int decimals);

}  // namespace zentu
