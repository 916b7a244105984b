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

#include "gpu/shaders/blend_formulas.glsl"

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
