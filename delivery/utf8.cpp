// The UTF-8 check, written from RFC 3629's syntax: each lead byte admits one range for its first
// continuation byte, which rules out the overlong forms, the surrogates and what lies past
// U+10FFFF; the later continuation bytes are 80..BF.
#include "utf8.h"

#include <cstddef>

namespace zentu {
namespace {

struct Lead {
  unsigned char first;  // the first continuation byte's range
  unsigned char last;
  std::size_t continuation;  // how many continuation bytes follow
};

// The row of RFC 3629's UTF8-2, UTF8-3 and UTF8-4 for a lead byte; false for a byte that
// cannot begin a sequence (80..C1, F5..FF).
bool leadOf(unsigned char byte, Lead& out) {
  if (byte >= 0xc2 && byte <= 0xdf)
    out = {0x80, 0xbf, 1};
  else if (byte == 0xe0)
    out = {0xa0, 0xbf, 2};
  else if (byte == 0xed)
    out = {0x80, 0x9f, 2};
  else if (byte >= 0xe1 && byte <= 0xef)
    out = {0x80, 0xbf, 2};
  else if (byte == 0xf0)
    out = {0x90, 0xbf, 3};
  else if (byte == 0xf4)
    out = {0x80, 0x8f, 3};
  else if (byte >= 0xf1 && byte <= 0xf3)
    out = {0x80, 0xbf, 3};
  else
    return false;
  return true;
}

}  // namespace

bool wellFormedUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at++]);
    if (byte < 0x80) continue;
    Lead lead{};
    if (!leadOf(byte, lead) || text.size() - at < lead.continuation) return false;
    for (std::size_t i = 0; i < lead.continuation; ++i) {
      const auto next = static_cast<unsigned char>(text[at++]);
      const unsigned char low = i == 0 ? lead.first : 0x80;
      const unsigned char high = i == 0 ? lead.last : 0xbf;
      if (next < low || next > high) return false;
    }
  }
  return true;
}

}  // namespace zentu
