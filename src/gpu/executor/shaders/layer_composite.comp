#version 450
// entries: main unpremultiply premultiply
// Layer compositing on the GPU, bit for bit the CPU compositor's results.
//
//   main           blends one straight-alpha layer into the premultiplied
//                  accumulator with one of the 26 blend modes ("layer-blend");
//   unpremultiply  turns a window of the premultiplied composite into the
//                  straight-alpha, edge-replicated input of the tone stage
//                  ("document-unpremultiply");
//   premultiply    turns a toned straight-alpha image back into premultiplied
//                  RGBA ("document-premultiply").
//
// The blend evaluates the CPU kernel's formulas (engine/layers/blend.h) in the
// same order and grouping, one rounding per operation. Codes 17 to 25
// (PSD-BLEND-MODES-REV2) add and multiply in integers wherever an operand or a
// result is subnormal; division and square root are always correctly rounded
// in integers; comparisons use integer keys.
layout(local_size_x = 8, local_size_y = 8) in;

#if defined(ORVO_ENTRY_main)

layout(set = 0, binding = 0) readonly buffer Params {
  uint width;
  uint height;
  uint blend;
  uint has_mask;
  float opacity;
  uint offset_x;
  uint offset_y;
  uint source_width;
  uint source_height;
} params;
layout(set = 0, binding = 1) readonly buffer Src { float src[]; };
layout(set = 0, binding = 2) readonly buffer Mask { float mask[]; };
layout(set = 0, binding = 3) buffer Acc { float acc[]; };

// Codes are below 65536, so this is 0; the compiler cannot know it.
#define ORVO_EXACT_BARRIER (params.blend >> 16)
#include "gpu/shaders/exact_f32.glsl"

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

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= params.width || y >= params.height) return;
  if (x < params.offset_x || y < params.offset_y) return;
  uint sx = x - params.offset_x, sy = y - params.offset_y;
  if (sx >= params.source_width || sy >= params.source_height) return;
  uint code = params.blend;
  g_rev2 = code >= 17u && code <= 25u;
  uint si = sy * params.source_width + sx;
  uint i = (y * params.width + x) * 4u;
  vec4 s = vec4(src[si * 4u], src[si * 4u + 1u], src[si * 4u + 2u], src[si * 4u + 3u]);
  vec4 dst = vec4(acc[i], acc[i + 1u], acc[i + 2u], acc[i + 3u]);

  float ab = dst.a;
  float a = mul(clamp01(s.a), params.opacity);
  if (params.has_mask != 0u) a = mul(a, mask[si]);
  // From code 12 up a pixel with no effective source alpha stays untouched.
  bool untouched = code >= 12u && code <= 25u && f32_eq(a, 0.0);
  if (untouched) return;
  float ao = add(a, mul(ab, sub(1.0, a)));
  bool has_alpha = f32_lt(0.0, ab);
  float divisor = sel(has_alpha, ab, 1.0);
  float keep = sub(1.0, a);
  float under = mul(sub(1.0, ab), a);
  float both = mul(a, ab);
  vec3 result;
  if (code < 20u || code > 25u) {
    for (int c = 0; c < 3; ++c) {
      float q = dvd(dst[c], divisor);
      float cb = sel(has_alpha, q, 0.0);
      float cs = floor0(s[c]);
      float v = blend_channel(code, cb, cs);
      result[c] = add(add(mul(keep, dst[c]), mul(under, cs)), mul(both, v));
    }
  } else {
    vec3 b, sf;
    for (int c = 0; c < 3; ++c) {
      float q = dvd(dst[c], divisor);
      b[c] = clamp01(sel(has_alpha, q, 0.0));
      sf[c] = floor0(s[c]);
    }
    vec3 S = vec3(nmin(sf.r, 1.0), nmin(sf.g, 1.0), nmin(sf.b, 1.0));
    vec3 v = non_separable(code, b, S);
    if (f32_eq(ao, 0.0)) {
      result = vec3(0.0);
    } else {
      for (int c = 0; c < 3; ++c) result[c] = add(add(mul(keep, dst[c]), mul(under, sf[c])), mul(both, plus_zero(v[c])));
    }
  }
  acc[i] = result.r;
  acc[i + 1u] = result.g;
  acc[i + 2u] = result.b;
  acc[i + 3u] = ao;
}

#elif defined(ORVO_ENTRY_unpremultiply)

layout(set = 1, binding = 0) readonly buffer PostParams {
  uint width;
  uint height;
  uint expanded_x;
  uint expanded_y;
  uint expanded_width;
  uint expanded_height;
  uint canvas_width;
  uint canvas_height;
  uint tile_x;
  uint tile_y;
  uint halo;
} post;
layout(set = 1, binding = 1) readonly buffer Composite { float composite[]; };
layout(set = 1, binding = 2) buffer Straight { float straight[]; };

#define ORVO_EXACT_BARRIER (post.halo >> 31)
#include "gpu/shaders/exact_f32.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= post.width || y >= post.height) return;
  // Canvas position, edge-replicated into the canvas.
  int cx = clamp(int(post.tile_x) + int(x) - int(post.halo), 0, int(post.canvas_width) - 1);
  int cy = clamp(int(post.tile_y) + int(y) - int(post.halo), 0, int(post.canvas_height) - 1);
  uint si = (uint(cy) - post.expanded_y) * post.expanded_width + (uint(cx) - post.expanded_x);
  uint o = (y * post.width + x) * 4u;
  float alpha = composite[si * 4u + 3u];
  bool visible = f32_lt(0.0, alpha);
  float divisor = f32_lt(alpha, 0.00000001) ? 0.00000001 : alpha;
  for (uint c = 0u; c < 3u; ++c) {
    straight[o + c] = visible ? divide_f32_rte(composite[si * 4u + c], divisor) : 0.0;
  }
  straight[o + 3u] = alpha;
}

#elif defined(ORVO_ENTRY_premultiply)

layout(set = 2, binding = 0) readonly buffer Toned { float toned[]; };
layout(set = 2, binding = 1) buffer Final { float final_pixels[]; };
layout(set = 2, binding = 2) readonly buffer FinalDims { uint final_width; uint final_height; } final_dims;

#define ORVO_EXACT_BARRIER (final_dims.final_width >> 31)
#include "gpu/shaders/exact_f32.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= final_dims.final_width || y >= final_dims.final_height) return;
  uint i = (y * final_dims.final_width + x) * 4u;
  float alpha = toned[i + 3u];
  for (uint c = 0u; c < 3u; ++c) {
    precise float v = toned[i + c] * alpha;
    final_pixels[i + c] = exact_f32(v);
  }
  final_pixels[i + 3u] = alpha;
}

#endif
