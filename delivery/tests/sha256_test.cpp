// The SHA-256 digests of the FIPS 180-4 examples and NIST's long-message vector.
#include "sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// One message and its digest, written as 64 lower-case hex digits.
struct DigestCase {
  const char* name;
  std::string message;
  const char* digest;
};

// The lengths are chosen around the padding, which adds one byte and an 8-byte length and fills up
// to 64. So 55 + 9 = 64 still fits one block, while the 56 bytes of the 448-bit row spill into a
// second. With 64 bytes the second block is padding alone. A million bytes are exactly 15625
// blocks, which tests the state carried from block to block.
TEST(Sha256, KnownDigests) {
  const DigestCase cases[] = {
      {.name = "empty",
       .message = "",
       .digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {.name = "abc",
       .message = "abc",
       .digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {.name = "448 bits, two blocks of padding",
       .message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       .digest = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {.name = "896 bits",
       .message = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                  "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       .digest = "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {.name = "one million 'a'",
       .message = std::string(1'000'000, 'a'),
       .digest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {.name = "55 bytes, the most one padding block holds",
       .message = std::string(55, 'a'),
       .digest = "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {.name = "64 bytes, one whole block",
       .message = std::string(64, 'a'),
       .digest = "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  // The comparison is of text, so upper-case digits or a dropped leading zero would fail.
  for (const DigestCase& row : cases) EXPECT_EQ(sha256Hex(row.message), row.digest) << row.name;
}

}  // namespace
}  // namespace zentu
