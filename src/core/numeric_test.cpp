#include "core/numeric.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "core/debug_text.h"

namespace orvo::core {
namespace {

TEST(SaturatingCast, ClampsNanAndInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_cast<std::uint8_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(inf), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint16_t>(65534.99f), 65534);
  EXPECT_EQ(saturating_round<std::int32_t>(2.5), 3);
  EXPECT_EQ(saturating_round<std::int32_t>(-2.5), -3);
}

TEST(NumberText, ParsesWholeTextOnly) {
  EXPECT_EQ(parse_number<int>("42"), 42);
  EXPECT_EQ(parse_number<int>(" 42"), std::nullopt);
  EXPECT_EQ(parse_number<int>("42x"), std::nullopt);
  EXPECT_EQ(parse_number<int>(""), std::nullopt);
  EXPECT_EQ(parse_number<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(parse_number<double>("1e3"), 1000.0);
  EXPECT_EQ(parse_number<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(NumberText, ShortestRoundTrip) {
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(0.1f), "0.1");
  EXPECT_EQ(number_text(1.0), "1");
  EXPECT_EQ(number_text(1e100), "1e+100");
  EXPECT_EQ(number_text(-7), "-7");
}

TEST(DebugText, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quoted("a\"b\\c\t\r\n"), R"("a\"b\\c\t\r\n")");
  EXPECT_EQ(debug_quoted(std::string_view("x\0y", 3)), R"("x\0y")");
  EXPECT_EQ(debug_quoted(""), R"("")");
  EXPECT_EQ(debug_quoted("\x1b[0m\x7f"), R"("\u{1b}[0m\u{7f}")");
}

TEST(DebugText, FloatsInTheirDebugForm) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {-2.0f, "-2.0"},
      {100.01f, "100.01"},
      {0.1f, "0.1"},
      {0.0001f, "0.0001"},         // the smallest plain value
      {0.00009999f, "9.999e-5"},   // just below it
      {2.5e-7f, "2.5e-7"},
      {16777216.0f, "16777216.0"},
      {1e15f, "1000000000000000.0"},
      {9.999999e15f, "9999999000000000.0"},  // the largest f32 below 1e16
      {1e16f, "1e16"},
      {1.5e20f, "1.5e20"},
      {-3.4028235e38f, "-3.4028235e38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_float(c.value), c.text) << c.text;
  // The double form keeps its own shortest digits.
  EXPECT_EQ(debug_float(0.1), "0.1");
  EXPECT_EQ(debug_float(100.01), "100.01");
  EXPECT_EQ(debug_float(1e16), "1e16");
  EXPECT_EQ(debug_float(123456789012345.6), "123456789012345.6");
  EXPECT_EQ(debug_float(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
}  // namespace orvo::core
