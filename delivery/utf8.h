// Whether a byte string is well-formed UTF-8, as RFC 3629 defines it.
#pragma once

#include <string_view>

namespace zentu {

// True when text is a sequence of UTF-8 characters: shortest forms only, no surrogates
// (U+D800..U+DFFF), nothing past U+10FFFF, every sequence whole.
bool wellFormedUtf8(std::string_view text);

}  // namespace zentu
