#include "engine/render_contract/divide.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvo::engine::render_contract {

namespace {

// Significand with its leading one at bit 23, and the unbiased exponent.
struct Parts {
  std::uint32_t mant;
  int exp;
};

Parts split(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu;
  const int biased = static_cast<int>(bits >> 23);
  std::uint32_t mant = bits & 0x7FFFFFu;
  if (biased != 0) return {mant | 0x800000u, biased - 127};
  int exp = -126;
  while ((mant & 0x800000u) == 0) {
    mant <<= 1;
    exp -= 1;
  }
  return {mant, exp};
}

}  // namespace

float divide_rte(float n, float d) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (std::isnan(n) || std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  n = std::fabs(n);
  d = std::fabs(d);
  if (d == 1.0f) return n;
  if (n == 0.0f) return 0.0f;
  if (std::isinf(n)) return inf;
  if (std::isinf(d)) return 0.0f;
  if (d == 0.0f) return inf;

  Parts pn = split(n);
  const Parts pd = split(d);
  int exp = pn.exp - pd.exp;
  std::uint64_t num = pn.mant;
  const std::uint64_t den = pd.mant;
  if (num < den) {
    exp -= 1;
    num <<= 1;
  }
  // num / den now lies in [1, 2).
  if (exp < -150) return 0.0f;
  if (exp == -150) return num > den ? std::numeric_limits<float>::denorm_min() : 0.0f;
  if (exp > 127) return inf;

  const int bits = exp + 149 < 23 ? exp + 149 : 23;
  std::uint64_t q = 1;
  std::uint64_t rem = num - den;
  for (int i = 0; i < bits; ++i) {
    rem <<= 1;
    q <<= 1;
    if (rem >= den) {
      q |= 1;
      rem -= den;
    }
  }
  const std::uint64_t twice = rem << 1;
  if (twice > den || (twice == den && (q & 1) != 0)) q += 1;

  if (exp < -126) {
    // q counts units of 2^-149; a carry into 2^23 is the smallest normal.
    return std::bit_cast<float>(static_cast<std::uint32_t>(q));
  }
  if (q == (std::uint64_t{1} << 24)) {
    q >>= 1;
    exp += 1;
    if (exp > 127) return inf;
  }
  const std::uint32_t out =
      (static_cast<std::uint32_t>(exp + 127) << 23) | (static_cast<std::uint32_t>(q) & 0x7FFFFFu);
  return std::bit_cast<float>(out);
}

float divide_rte_signed(float n, float d) {
  const float q = divide_rte(std::fabs(n), d);
  return std::signbit(n) ? -q : q;
}

float divide_refined(float n, float d) {
  const float q0 = n / d;
  if (!std::isfinite(q0)) return q0;  // the residual of an infinity is NaN
  const float r = std::fma(-q0, d, n);
  return q0 + r / d;
}

}  // namespace orvo::engine::render_contract
