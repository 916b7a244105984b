#include "engine/render_contract/divide.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace orvo::engine::render_contract {
namespace {

TEST(Divide, CorrectlyRoundedQuotientMatchesTheHardware) {
  std::mt19937 rng(11);
  auto any_bits = [&] {
    return std::bit_cast<float>(static_cast<std::uint32_t>(rng()) & 0x7F7FFFFFu);
  };
  for (int i = 0; i < 200000; ++i) {
    float n = any_bits();
    float d = any_bits();
    if (i % 5 == 0) n = std::ldexp(n, -120);  // towards the subnormals
    if (i % 7 == 0) d = std::ldexp(std::fabs(d), 100);
    if (d == 0.0f || n == 0.0f || !std::isfinite(d)) continue;
    const float want = n / d;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(divide_rte(n, d)), std::bit_cast<std::uint32_t>(want))
        << n << " / " << d;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(divide_rte_signed(-n, d)),
              std::bit_cast<std::uint32_t>(-want));
    // The residual step keeps a correctly rounded quotient as long as the
    // residual itself is exact (operands and quotient well inside the
    // normal range, as in the colour mixer).
    if (want > 1e-30f && n > 1e-30f) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(divide_refined(n, d)),
                std::bit_cast<std::uint32_t>(want));
    }
  }
  const float tiny = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(divide_rte(tiny, 2.0f), 0.0f);        // a tie at 2^-150 goes to even
  EXPECT_EQ(divide_rte(tiny, 1.9999999f), tiny);  // above the tie
  EXPECT_EQ(divide_rte(1.5f, 1.0f), 1.5f);
  EXPECT_EQ(divide_rte(0.0f, 0.0f), 0.0f);
  EXPECT_TRUE(std::isinf(divide_rte(3e38f, 1e-3f)));
  EXPECT_EQ(divide_rte(std::numeric_limits<float>::min(), 2.0f),
            std::numeric_limits<float>::min() / 2.0f);
  // The largest subnormal quotient rounds up into the smallest normal.
  EXPECT_EQ(divide_rte(std::nextafter(std::numeric_limits<float>::min(), 0.0f) * 2.0f, 1.9999999f),
            std::nextafter(std::numeric_limits<float>::min(), 0.0f) * 2.0f / 1.9999999f);
}

}  // namespace
}  // namespace orvo::engine::render_contract
