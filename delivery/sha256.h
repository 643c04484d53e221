// SHA-256 of a byte string, for the digest that stands for a long server text in a cut node.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentu {

std::array<std::uint8_t, 32> sha256(std::string_view message);

// The digest in lower-case hex, 64 characters, as sha256sum prints it.
std::string sha256Hex(std::string_view message);

}  // namespace zentu
