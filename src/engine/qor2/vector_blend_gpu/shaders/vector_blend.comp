#version 450
// Blends one associated (premultiplied) RGBA surface over another with one of
// the 26 blend modes and an opacity, into a new surface: the GPU side of
// vector-layer compositing ("vector-blend-eight-word-shader"). The result is
// the CPU kernel's (engine/layers/blend.h) for the unpremultiplied source;
// where the resulting alpha is 0 every colour is +0.
//
// Codes 17 to 25 (PSD-BLEND-MODES-REV2) take the revision-2 path with integer
// binary32 arithmetic on subnormals; every other code the legacy path (codes
// above 25 blend as source-over).
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) readonly buffer Params {
  uint width;
  uint height;
  uint mode;
  uint pad;  // always 0: the evaluation barrier
  float opacity;
  float pad1;
  float pad2;
  float pad3;
} p;
layout(set = 0, binding = 1) readonly buffer Backdrop { float backdrop[]; };
layout(set = 0, binding = 2) readonly buffer Source { float source[]; };
layout(set = 0, binding = 3) buffer Output { float outp[]; };

#define ORVO_EXACT_BARRIER (p.pad)
#include "gpu/shaders/exact_f32.glsl"
#include "gpu/shaders/blend_formulas.glsl"

// clamp to 0..1 with -0 and negatives (and NaN) as +0.
float unit(float x) { return f32_lt(0.0, x) ? (f32_lt(1.0, x) ? 1.0 : x) : 0.0; }

void copy_backdrop(uint i) {
  for (uint c = 0u; c < 4u; ++c) outp[i + c] = backdrop[i + c];
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = (y * p.width + x) * 4u;
  uint code = p.mode;
  g_rev2 = code >= 17u && code <= 25u;
  float ab = backdrop[i + 3u];
  float sa = source[i + 3u];
  float a = mul(sa, p.opacity);
  if (code >= 12u && code <= 25u && f32_eq(a, 0.0)) {
    copy_backdrop(i);
    return;
  }
  float ao = add(a, mul(ab, sub(1.0, a)));
  bool has_backdrop = f32_lt(0.0, ab);
  bool has_source = f32_lt(0.0, sa);
  float keep = sub(1.0, a);
  float under = mul(sub(1.0, ab), a);
  float both = mul(a, ab);
  vec3 cb, cs;
  for (int c = 0; c < 3; ++c) {
    cb[c] = has_backdrop ? dvd(backdrop[i + uint(c)], ab) : 0.0;
    cs[c] = has_source ? unit(dvd(source[i + uint(c)], sa)) : 0.0;
  }
  vec3 v;
  if (code >= 20u && code <= 25u) {
    vec3 b = vec3(clamp01(cb.r), clamp01(cb.g), clamp01(cb.b));
    v = non_separable(code, b, cs);
    for (int c = 0; c < 3; ++c) v[c] = plus_zero(v[c]);
  } else {
    for (int c = 0; c < 3; ++c) v[c] = blend_channel(code, cb[c], cs[c]);
  }
  bool empty = f32_eq(ao, 0.0);
  for (int c = 0; c < 3; ++c) {
    outp[i + uint(c)] = empty ? 0.0 : add(add(mul(keep, backdrop[i + uint(c)]), mul(under, cs[c])), mul(both, v[c]));
  }
  outp[i + 3u] = ao;
}
