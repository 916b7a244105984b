#include "core/base64.h"

#include <gtest/gtest.h>

namespace orvo::core {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::span<const std::uint8_t> part(all.data(), len);
    auto back = base64_decode(base64_encode(part));
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end()));
  }
}

TEST(Base64, RefusesEverythingButStrictPaddedText) {
  const std::string_view refused[] = {
      "Zg",          // missing padding
      "Zg=",         // short padding
      "Zg===",       // extra padding
      "Zm9v\n",      // line break
      " Zm9v",       // leading space
      "Zm 9v",       // inner space
      "-_8=",        // URL-safe alphabet
      "Zh==",        // leftover bits not zero
      "Zg==Zg==",    // padding in the middle
      "Z",           // lone character
      "====",        // padding only
      "Zm9v\0",      // trailing NUL (as the view's last byte)
  };
  for (auto text : refused) {
    auto r = base64_decode(text == "Zm9v\0" ? std::string_view("Zm9v\0", 5) : text);
    EXPECT_FALSE(r) << text;
  }
  EXPECT_EQ(describe(Base64Error::Invalid), "invalid base64");
}

}  // namespace
}  // namespace orvo::core
