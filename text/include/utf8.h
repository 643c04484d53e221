// UTF-8 as RFC 3629 defines it, for the rules that take a user's text as text.
#pragma once

#include <cstddef>
#include <string_view>

namespace zentu {

// The character that begins at text[at] and its length in bytes; false for bytes that are no
// UTF-8 character (a stray or missing continuation, an overlong form, a surrogate, past
// U+10FFFF), with length 1.
bool decodeUtf8(std::string_view text, std::size_t at, char32_t& character, std::size_t& length);

// True when text is a sequence of UTF-8 characters: shortest forms only, no surrogates
// (U+D800..U+DFFF), nothing past U+10FFFF, every sequence whole.
bool wellFormedUtf8(std::string_view text);

}  // namespace zentu
