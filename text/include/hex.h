// Bytes written as two lower-case hex digits each, as sha256sum and the node rule write them.
#pragma once

#include <string>

namespace zentu {

inline void appendHex(std::string& text, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  text += kHex[byte >> 4];
  text += kHex[byte & 0xf];
}

}  // namespace zentu
