// The UTF-8 decoder, from RFC 3629's syntax: a lead byte gives the length, each continuation
// byte is 80..BF, and the character must be the shortest form of a scalar value.
#include "utf8.h"

namespace zentu {

bool decodeUtf8(std::string_view text, std::size_t at, char32_t& character, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  character = lead;
  if (lead < 0x80) return true;
  if (lead < 0xc2 || lead > 0xf4) return false;
  const std::size_t wanted = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  if (at + wanted > text.size()) return false;
  char32_t decoded = lead & (0x7fU >> wanted);
  for (std::size_t i = 1; i < wanted; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return false;
    decoded = decoded << 6 | (byte(at + i) & 0x3fU);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (decoded < kLeast[wanted] || decoded > 0x10ffff || (decoded >= 0xd800 && decoded <= 0xdfff))
    return false;
  character = decoded;
  length = wanted;
  return true;
}

bool wellFormedUtf8(std::string_view text) {
  char32_t character = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length)
    if (!decodeUtf8(text, at, character, length)) return false;
  return true;
}

}  // namespace zentu
