#version 450
// entries: unorm8 float16
// Turns a rendered tile (row-major RGBA 32-bit floats) into its display
// texture: 8-bit channels round-half-even(clamp(c, 0, 1) x 255) / 255, or 16-bit float
// channels max(c, 0). One invocation per texel.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) readonly buffer Pixels { float v[]; } src;
#if defined(ORVO_ENTRY_unorm8)
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D dst;
#else
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D dst;
#endif
void main() {
  ivec2 size = imageSize(dst);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  uint base = (uint(p.y) * uint(size.x) + uint(p.x)) * 4u;
  vec4 c = vec4(src.v[base], src.v[base + 1u], src.v[base + 2u], src.v[base + 3u]);
#if defined(ORVO_ENTRY_unorm8)
  precise vec4 q = roundEven(clamp(c, 0.0, 1.0) * 255.0) / 255.0;
#else
  precise vec4 q = max(c, vec4(0.0));
#endif
  imageStore(dst, p, q);
}
