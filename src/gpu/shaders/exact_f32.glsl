// Binary32 arithmetic that gives the CPU's bits on any GPU.
//
// Include after defining ORVO_EXACT_BARRIER, a uint expression the host
// always makes 0 but the compiler cannot see through (a parameter word).
// Every intermediate that must be rounded exactly once is passed through
// exact_f32(): its bits are XORed with the barrier, so the compiler can
// neither fuse it into a multiply-add nor re-associate across it. Combine
// with `precise` on the variables.
//
// What the hardware may do differently, this file does in integers:
//   divide_positive_f32_rte / divide_f32_rte  correctly rounded division
//   sqrt_f32_rte                              correctly rounded square root
//   add_f32_rte / sub_f32_rte / mul_f32_rte   addition and multiplication with
//       subnormal operands and results honoured (the hardware result is taken
//       when operands and result are normal)
// and comparisons go through an integer key (f32_lt, f32_le, f32_eq), so no
// pattern-matching compiler turns a selection into a min/max with another NaN
// rule. NaN, infinity and zero operands give the results an x86 CPU gives:
// a NaN operand comes back quieted (the first one), an invalid operation gives
// the default NaN 0xffc00000.

#ifndef ORVO_EXACT_F32_GLSL
#define ORVO_EXACT_F32_GLSL

#ifndef ORVO_EXACT_BARRIER
#error "define ORVO_EXACT_BARRIER before including exact_f32.glsl"
#endif

const uint F32_SIGN = 0x80000000u;
const uint F32_ABS = 0x7fffffffu;
const uint F32_INF = 0x7f800000u;
const uint F32_QUIET = 0x00400000u;
const uint F32_DEFAULT_NAN = 0xffc00000u;

float exact_f32(float x) { return uintBitsToFloat(floatBitsToUint(x) ^ (ORVO_EXACT_BARRIER)); }

bool f32_is_nan(float x) { return (floatBitsToUint(x) & F32_ABS) > F32_INF; }
bool f32_is_zero(float x) { return (floatBitsToUint(x) & F32_ABS) == 0u; }

// Order key: ±0 map to one key, negatives below, positives above.
uint f32_key(float x) {
  uint u = floatBitsToUint(x);
  if ((u & F32_ABS) == 0u) return F32_SIGN;
  return (u & F32_SIGN) != 0u ? ~u : (u | F32_SIGN);
}
// IEEE comparisons: false when either side is NaN; -0 equals +0.
bool f32_lt(float a, float b) { return !f32_is_nan(a) && !f32_is_nan(b) && f32_key(a) < f32_key(b); }
bool f32_le(float a, float b) { return !f32_is_nan(a) && !f32_is_nan(b) && f32_key(a) <= f32_key(b); }
bool f32_eq(float a, float b) { return !f32_is_nan(a) && !f32_is_nan(b) && f32_key(a) == f32_key(b); }

// NaN results of a two-operand operation as x86 gives them.
float f32_nan_of(float a, float b) {
  return f32_is_nan(a) ? uintBitsToFloat(floatBitsToUint(a) | F32_QUIET) : uintBitsToFloat(floatBitsToUint(b) | F32_QUIET);
}

// Splits a finite non-zero magnitude into a 24-bit significand with its top
// bit at 23 and an unbiased exponent (subnormals normalised).
void f32_split_normalised(uint u, out uint m, out int e) {
  uint field = (u >> 23) & 0xffu;
  m = u & 0x7fffffu;
  if (field != 0u) {
    m |= 0x800000u;
    e = int(field) - 127;
  } else {
    e = -126;
    int lead = findMSB(m);
    m <<= uint(23 - lead);
    e -= 23 - lead;
  }
}

// Correctly rounded n / d for finite n >= 0 and finite d > 0 (round to
// nearest, ties to even), by long division of the significands.
float divide_positive_f32_rte(float n, float d) {
  uint un = floatBitsToUint(n) & F32_ABS;
  uint ud = floatBitsToUint(d) & F32_ABS;
  if (ud == 0x3f800000u) return uintBitsToFloat(un);
  if (un == 0u) return 0.0;
  uint mn, md;
  int en, ed;
  f32_split_normalised(un, mn, en);
  f32_split_normalised(ud, md, ed);
  int e = en - ed;
  if (mn < md) {
    mn <<= 1;
    e -= 1;
  }
  // Now the quotient is (mn / md) * 2^e with mn / md in [1, 2).
  if (e > 127) return uintBitsToFloat(F32_INF);
  if (e < -150) return 0.0;
  if (e == -150) return mn != md ? uintBitsToFloat(1u) : 0.0;
  int fraction_bits = min(23, e + 149);
  uint q = 0u;
  uint r = mn;
  for (int i = 0; i <= fraction_bits; ++i) {
    q <<= 1;
    if (r >= md) {
      r -= md;
      q |= 1u;
    }
    r <<= 1;
  }
  // r is twice the remainder now.
  if (r > md || (r == md && (q & 1u) != 0u)) q += 1u;
  if (e >= -126) {
    if (q == 0x1000000u) {
      q = 0x800000u;
      e += 1;
      if (e > 127) return uintBitsToFloat(F32_INF);
    }
    return uintBitsToFloat((uint(e + 127) << 23) | (q & 0x7fffffu));
  }
  // Subnormal: q counts units of 2^-149 (2^23 is the smallest normal).
  return uintBitsToFloat(q);
}

// Correctly rounded n / d for any operands.
float divide_f32_rte(float n, float d) {
  uint un = floatBitsToUint(n), ud = floatBitsToUint(d);
  uint sign = (un ^ ud) & F32_SIGN;
  uint an = un & F32_ABS, ad = ud & F32_ABS;
  if (an > F32_INF || ad > F32_INF) return f32_nan_of(n, d);
  if (an == F32_INF) return uintBitsToFloat(ad == F32_INF ? F32_DEFAULT_NAN : (sign | F32_INF));
  if (ad == F32_INF) return uintBitsToFloat(sign);
  if (ad == 0u) return uintBitsToFloat(an == 0u ? F32_DEFAULT_NAN : (sign | F32_INF));
  return uintBitsToFloat(sign | floatBitsToUint(divide_positive_f32_rte(uintBitsToFloat(an), uintBitsToFloat(ad))));
}

// The signed division of magnitudes with the sign restored; the divisor is
// finite and positive.
float divide_signed_f32_rte(float n, float d) { return divide_f32_rte(n, d); }

// Correctly rounded square root, digit by digit over 24 result bits.
float sqrt_f32_rte(float x) {
  uint u = floatBitsToUint(x);
  if ((u & F32_ABS) == 0u || u == F32_INF) return x;
  if ((u & F32_ABS) > F32_INF) return uintBitsToFloat(u | F32_QUIET);
  if ((u & F32_SIGN) != 0u) return uintBitsToFloat(F32_DEFAULT_NAN);
  uint m;
  int e;
  f32_split_normalised(u, m, e);
  if ((e & 1) != 0) {
    m <<= 1;
    e -= 1;
  }
  // Root of m * 2^23 (a 48-bit number held as hi:lo), which lies in [2^23, 2^24).
  uint hi = m >> 9, lo = m << 23;
  uint root = 0u, rem = 0u;
  for (int i = 0; i < 24; ++i) {
    int pos = 46 - 2 * i;
    uint two = pos >= 32 ? (hi >> uint(pos - 32)) & 3u : (lo >> uint(pos)) & 3u;
    rem = (rem << 2) | two;
    uint trial = (root << 2) | 1u;
    root <<= 1;
    if (rem >= trial) {
      rem -= trial;
      root |= 1u;
    }
  }
  // A square root is never exactly half-way between two floats.
  if (rem > root) root += 1u;
  int re = e / 2;
  if (root == 0x1000000u) {
    root = 0x800000u;
    re += 1;
  }
  return uintBitsToFloat((uint(re + 127) << 23) | (root & 0x7fffffu));
}

// Rounds the 64-bit value hi:lo shifted right by `shift` to nearest, ties to
// even. Shifts of 64 or more give 0.
uint round_shifted64_rte(uint hi, uint lo, uint shift) {
  if (shift >= 64u) return 0u;
  if (shift == 0u) return lo;
  uint q = shift < 32u ? ((lo >> shift) | (hi << (32u - shift))) : (hi >> (shift - 32u));
  uint g = shift - 1u;
  uint guard = g < 32u ? (lo >> g) & 1u : (hi >> (g - 32u)) & 1u;
  bool sticky = g < 32u ? (lo & ((1u << g) - 1u)) != 0u : (lo != 0u || (hi & ((1u << (g - 32u)) - 1u)) != 0u);
  if (guard != 0u && (sticky || (q & 1u) != 0u)) q += 1u;
  return q;
}

// a + b, rounded once to nearest even, subnormals kept.
float add_f32_rte(float a, float b) {
  uint ua = floatBitsToUint(a), ub = floatBitsToUint(b);
  uint aa = ua & F32_ABS, ab = ub & F32_ABS;
  if (aa == 0u && ab == 0u) return uintBitsToFloat(ua & ub);
  if (aa == 0u) return b;
  if (ab == 0u) return a;
  uint fa = aa >> 23, fb = ab >> 23;
  precise float hw = exact_f32(a + b);
  if (fa == 255u || fb == 255u) return hw;
  if (fa != 0u && fb != 0u && ((floatBitsToUint(hw) >> 23) & 0xffu) != 0u) return hw;
  // |a| >= |b| from here on.
  if (ab > aa) {
    uint t = ua; ua = ub; ub = t;
    t = aa; aa = ab; ab = t;
    t = fa; fa = fb; fb = t;
  }
  uint sign = ua & F32_SIGN;
  bool subtract = ((ua ^ ub) & F32_SIGN) != 0u;
  uint ma = ((aa & 0x7fffffu) | (fa != 0u ? 0x800000u : 0u)) << 3;
  uint mb = ((ab & 0x7fffffu) | (fb != 0u ? 0x800000u : 0u)) << 3;
  int ea = fa != 0u ? int(fa) : 1;
  int eb = fb != 0u ? int(fb) : 1;
  uint shift = uint(ea - eb);
  if (shift != 0u) {
    if (shift >= 27u) {
      mb = mb != 0u ? 1u : 0u;
    } else {
      uint lost = mb & ((1u << shift) - 1u);
      mb = (mb >> shift) | (lost != 0u ? 1u : 0u);
    }
  }
  uint m = subtract ? ma - mb : ma + mb;
  if (m == 0u) return 0.0;
  int e = ea;
  if (m >= (1u << 27)) {
    m = (m >> 1) | (m & 1u);
    e += 1;
  }
  while (m < (1u << 26) && e > 1) {
    m <<= 1;
    e -= 1;
  }
  uint low = m & 7u;
  m >>= 3;
  if (low > 4u || (low == 4u && (m & 1u) != 0u)) m += 1u;
  if (m >= 0x1000000u) {
    m >>= 1;
    e += 1;
  }
  if (e >= 255) return uintBitsToFloat(sign | F32_INF);
  uint field = m >= 0x800000u ? uint(e) : 0u;
  return uintBitsToFloat(sign | (field << 23) | (m & 0x7fffffu));
}

float sub_f32_rte(float a, float b) { return add_f32_rte(a, uintBitsToFloat(floatBitsToUint(b) ^ F32_SIGN)); }

// a * b, rounded once to nearest even, subnormals kept.
float mul_f32_rte(float a, float b) {
  uint ua = floatBitsToUint(a), ub = floatBitsToUint(b);
  uint aa = ua & F32_ABS, ab = ub & F32_ABS;
  uint fa = aa >> 23, fb = ab >> 23;
  precise float hw = exact_f32(a * b);
  if (fa == 255u || fb == 255u) return hw;
  uint sign = (ua ^ ub) & F32_SIGN;
  if (aa == 0u || ab == 0u) return uintBitsToFloat(sign);
  if (fa != 0u && fb != 0u && fa + fb >= 128u) return hw;
  uint ma, mb;
  int ea, eb;
  f32_split_normalised(aa, ma, ea);
  f32_split_normalised(ab, mb, eb);
  uint hi, lo;
  umulExtended(ma, mb, hi, lo);
  // The product is hi:lo * 2^(ea + eb - 46), hi:lo in [2^46, 2^48).
  int e = ea + eb;
  uint shift = 23u;
  if ((hi & 0x8000u) != 0u) {  // bit 47
    e += 1;
    shift = 24u;
  }
  if (e >= -126) {
    uint m = round_shifted64_rte(hi, lo, shift);
    if (m == 0x1000000u) {
      m = 0x800000u;
      e += 1;
    }
    if (e > 127) return uintBitsToFloat(sign | F32_INF);
    return uintBitsToFloat(sign | (uint(e + 127) << 23) | (m & 0x7fffffu));
  }
  uint m = round_shifted64_rte(hi, lo, shift + uint(-126 - e));
  return uintBitsToFloat(sign | m);
}

#endif
