#include "core/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace orvo::core {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
    // The same bytes fed in uneven pieces give the same digest.
    Sha256 incremental;
    std::string_view rest = c.input;
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      incremental.update(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(hex_lower(incremental.finish()), c.hex);
  }
}

TEST(Sha256, FinishStartsOver) {
  Sha256 h;
  h.update("abc");
  (void)h.finish();
  h.update("abc");
  EXPECT_EQ(h.finish(), sha256("abc"));
  EXPECT_EQ(hex_lower(h.finish()), sha256_hex(""));
}

TEST(Sha256, HexIsLowercaseTwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

}  // namespace
}  // namespace orvo::core
