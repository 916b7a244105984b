// The blend formulas of the CPU kernel (engine/layers/blend.h), operation for
// operation: B(cb, cs) of the separable modes, the non-separable modes and
// their helpers. Include after exact_f32.glsl. Set g_rev2 before use: the
// revision-2 codes (17 to 25) add, subtract and multiply in integers where
// subnormals are involved; division and square root are always exact.

#ifndef ORVO_BLEND_FORMULAS_GLSL
#define ORVO_BLEND_FORMULAS_GLSL

bool g_rev2 = false;

// One rounded operation each, in integers on the revision-2 path.
float add(float a, float b) {
  precise float r = a + b;
  return g_rev2 ? add_f32_rte(a, b) : exact_f32(r);
}
float sub(float a, float b) {
  precise float r = a - b;
  return g_rev2 ? sub_f32_rte(a, b) : exact_f32(r);
}
float mul(float a, float b) {
  precise float r = a * b;
  return g_rev2 ? mul_f32_rte(a, b) : exact_f32(r);
}
float dvd(float a, float b) { return divide_f32_rte(a, b); }

float sel(bool c, float a, float b) { return c ? a : b; }

// 0 below 0, 1 above 1, otherwise x (NaN and -0 pass through).
float clamp01(float x) {
  float high = sel(f32_lt(1.0, x), 1.0, x);
  return sel(f32_lt(x, 0.0), 0.0, high);
}
// x when x > 0, else 0 (NaN gives 0).
float floor0(float x) { return sel(f32_lt(0.0, x), x, 0.0); }
// min/max that return the other operand when the first is NaN.
float nmin(float a, float b) {
  float lower = sel(f32_lt(b, a), b, a);
  return f32_is_nan(a) ? b : lower;
}
float nmax(float a, float b) {
  float higher = sel(f32_lt(a, b), b, a);
  return f32_is_nan(a) ? b : higher;
}
float plus_zero(float x) { return f32_eq(x, 0.0) ? 0.0 : x; }

float lum(vec3 c) { return add(add(mul(0.30, c.r), mul(0.59, c.g)), mul(0.11, c.b)); }
float sat(vec3 c) { return sub(nmax(nmax(c.r, c.g), c.b), nmin(nmin(c.r, c.g), c.b)); }

vec3 set_sat(vec3 c, float t) {
  int lo = 0, mid = 1, hi = 2;
  float v[3] = float[3](c.r, c.g, c.b);
  if (f32_lt(v[mid], v[lo])) {
    int k = lo; lo = mid; mid = k;
  }
  if (f32_lt(v[hi], v[mid])) {
    int k = mid; mid = hi; hi = k;
    if (f32_lt(v[mid], v[lo])) {
      k = lo; lo = mid; mid = k;
    }
  }
  float o[3] = float[3](0.0, 0.0, 0.0);
  if (f32_lt(v[lo], v[hi])) {
    o[mid] = dvd(mul(sub(v[mid], v[lo]), t), sub(v[hi], v[lo]));
    o[hi] = t;
  }
  return vec3(o[0], o[1], o[2]);
}

// SetLum followed by ClipColor.
vec3 set_lum_clip(vec3 colour, float l) {
  float d = sub(l, lum(colour));
  float c[3] = float[3](add(colour.r, d), add(colour.g, d), add(colour.b, d));
  float L = lum(vec3(c[0], c[1], c[2]));
  float n = nmin(nmin(c[0], c[1]), c[2]);
  float x = nmax(nmax(c[0], c[1]), c[2]);
  if (f32_lt(n, 0.0)) {
    float e = sub(L, n);
    if (f32_eq(e, 0.0)) {
      float k = clamp01(L);
      return vec3(k);
    }
    for (int i = 0; i < 3; ++i) c[i] = add(dvd(mul(sub(c[i], L), L), e), L);
  }
  if (f32_lt(1.0, x)) {
    float e = sub(x, L);
    if (f32_eq(e, 0.0)) {
      float k = clamp01(L);
      return vec3(k);
    }
    for (int i = 0; i < 3; ++i) c[i] = add(dvd(mul(sub(c[i], L), sub(1.0, L)), e), L);
  }
  return vec3(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]));
}

// Shared first steps of vivid light and hard mix.
float vivid(float cb, float cs) {
  float b = clamp01(cb);
  float s = clamp01(cs);
  float t0 = add(s, s);
  float n = sub(1.0, b);
  float low_value = sub(1.0, dvd(n, t0));
  bool low_taken = !f32_eq(t0, 0.0) && f32_lt(n, t0);
  float low = sel(low_taken, low_value, 0.0);
  float t1 = sub(add(s, s), 1.0);
  float d = sub(1.0, t1);
  float high_value = dvd(b, d);
  bool high_taken = !f32_eq(t1, 1.0) && f32_lt(b, d);
  float high = sel(high_taken, high_value, 1.0);
  float v = sel(f32_le(s, 0.5), low, high);
  return clamp01(v);
}

// 1 - (1 - cs) * ((1 - cb) + (1 - cb)), the upper half of overlay and hard light.
float screen_half(float cb, float cs) {
  return sub(1.0, mul(sub(1.0, cs), add(sub(1.0, cb), sub(1.0, cb))));
}

// B(cb, cs) of the separable modes (codes 0 to 19).
float blend_channel(uint code, float cb, float cs) {
  switch (code) {
    case 1u: return mul(cb, cs);
    case 2u: return sub(add(cb, cs), mul(cb, cs));
    case 3u: return sel(f32_le(cb, 0.5), mul(add(cb, cb), cs), screen_half(cb, cs));
    case 4u: return nmin(cb, cs);
    case 5u: return nmax(cb, cs);
    case 6u: {
      float q = dvd(cb, sub(1.0, cs));
      float m = nmin(q, 1.0);
      float r = f32_is_nan(q) ? 1.0 : m;
      return sel(f32_le(1.0, cs), 1.0, r);
    }
    case 7u: {
      float q = dvd(sub(1.0, cb), cs);
      float m = nmin(q, 1.0);
      float r = sub(1.0, f32_is_nan(q) ? 1.0 : m);
      return sel(f32_le(cs, 0.0), 0.0, r);
    }
    case 8u: return sel(f32_le(cs, 0.5), mul(add(cb, cb), cs), screen_half(cb, cs));
    case 9u: {
      float low = sub(cb, mul(mul(sub(1.0, add(cs, cs)), cb), sub(1.0, cb)));
      float d = f32_le(cb, 0.25) ? mul(add(mul(sub(mul(16.0, cb), 12.0), cb), 4.0), cb) : sqrt_f32_rte(cb);
      float high = add(cb, mul(sub(add(cs, cs), 1.0), sub(d, cb)));
      return sel(f32_le(cs, 0.5), low, high);
    }
    case 10u: return uintBitsToFloat(floatBitsToUint(sub(cb, cs)) & F32_ABS);
    case 11u: return sub(add(cb, cs), mul(add(cb, cb), cs));
    case 12u: {
      float b = clamp01(cb), s = clamp01(cs);
      return clamp01(sub(add(b, add(s, s)), 1.0));
    }
    case 13u: {
      float b = clamp01(cb), s = clamp01(cs);
      return clamp01(sub(add(b, s), 1.0));
    }
    case 14u: {
      float b = clamp01(cb), s = clamp01(cs);
      return nmin(add(b, s), 1.0);
    }
    case 15u: {
      float b = clamp01(cb), s = clamp01(cs);
      return clamp01(sub(b, s));
    }
    case 16u: {
      float b = clamp01(cb), s = clamp01(cs);
      float low = nmin(b, add(s, s));
      float high = nmax(b, sub(add(s, s), 1.0));
      return sel(f32_le(s, 0.5), low, high);
    }
    case 17u: return plus_zero(vivid(cb, cs));
    case 18u: return f32_lt(vivid(cb, cs), 0.5) ? 0.0 : 1.0;
    case 19u: {
      float b = clamp01(cb), s = clamp01(cs);
      float q = nmin(dvd(b, s), 1.0);
      float r0 = sel(f32_eq(b, 0.0), 0.0, q);
      float r1 = sel(f32_le(s, b), 1.0, r0);
      return sel(f32_eq(s, 0.0), 1.0, r1);
    }
    default: return cs;
  }
}

// The colour of a non-separable mode (codes 20 to 25) from the clamped
// backdrop B and source S.
vec3 non_separable(uint code, vec3 B, vec3 S) {
  switch (code) {
    case 20u: return set_lum_clip(set_sat(S, sat(B)), lum(B));
    case 21u: return set_lum_clip(set_sat(B, sat(S)), lum(B));
    case 22u: return set_lum_clip(S, lum(B));
    case 23u: return set_lum_clip(B, lum(S));
    case 24u: return f32_le(lum(B), lum(S)) ? B : S;
    default: return f32_le(lum(S), lum(B)) ? B : S;
  }
}

#endif
