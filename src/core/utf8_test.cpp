#include "core/utf8.h"

#include <gtest/gtest.h>

namespace orvo::core {
namespace {

TEST(Utf8, Validation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},             // é
      {"\xE2\x80\x98", true},         // ‘
      {"\xF0\x9F\x98\x80", true},     // emoji
      {"\xC0\xAF", false},            // overlong
      {"\xE0\x80\xAF", false},        // overlong
      {"\xED\xA0\x80", false},        // surrogate
      {"\xF4\x90\x80\x80", false},    // above U+10FFFF
      {"\xC3", false},                // truncated
      {"\x80", false},                // lone continuation
      {"\xF0\x9F\x98", false},        // truncated four-byte form
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8, EncodeRoundTrips) {
  for (char32_t cp : {U'A', U'\u00E9', U'\u2018', U'\U0001F600', U'\U0010FFFF'}) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_TRUE(valid_utf8(out));
  }
  std::string out;
  append_utf8(out, U'\u2018');
  EXPECT_EQ(out, "\xE2\x80\x98");
}

}  // namespace
}  // namespace orvo::core
