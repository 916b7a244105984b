#version 450
// Canvas tile draw: a placeholder checker, or the tile's display texture
// (bilinear at 1:1 and when magnifying, Lanczos when minifying), the
// transparency grid under translucent pixels, ordered dither for
// high-precision tiles on an 8-bit display, and the surface encoding
// (mode 0: 8-bit display as is; mode 1: scRGB, linear light times the white
// scale).
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 frag;

layout(set = 0, binding = 0) uniform Flags {
  uint placeholder_flag;  // bit 0: placeholder
  uint mode;              // 0: 8-bit display, 1: scRGB
  float scale;            // 1.0, or the SDR white scale in mode 1
  uint dither;            // 255: dither by 1/255; 0: none
} flags;
layout(set = 0, binding = 1) uniform sampler tile_sampler;
layout(set = 0, binding = 2) uniform texture2D tile;

const float kPi = 3.14159265;

float lanczos(float t, float a) {
  if (abs(t) < 0.00001) return 1.0;
  if (abs(t) >= a) return 0.0;
  precise float pt = kPi * t;
  return a * sin(pt) * sin(pt / a) / (pt * pt);
}

float srgb_to_linear(float c) {
  float m = abs(c);
  float l = m <= 0.04045 ? m / 12.92 : pow((m + 0.055) / 1.055, 2.4);
  return c < 0.0 ? -l : l;
}

void main() {
  // Derivatives first, before any branch.
  vec2 ddx = dFdx(v_uv);
  vec2 ddy = dFdy(v_uv);

  vec4 color;
  if ((flags.placeholder_flag & 1u) != 0u) {
    vec2 cell = floor(v_uv * 2.0);
    float g = mod(cell.x + cell.y, 2.0) == 1.0 ? 0.65 : 0.35;
    color = vec4(g, g, g, 1.0);
  } else {
    ivec2 isize = textureSize(sampler2D(tile, tile_sampler), 0);
    vec2 size = vec2(isize);
    float rx = length(vec2(ddx.x, ddy.x)) * size.x;
    float ry = length(vec2(ddx.y, ddy.y)) * size.y;
    vec2 uv = clamp(v_uv, 0.0, 1.0);
    if (rx <= 1.0005 && ry <= 1.0005) {
      color = texture(sampler2D(tile, tile_sampler), uv);
    } else {
      float sx = clamp(rx, 1.0, 4.0);
      float sy = clamp(ry, 1.0, 4.0);
      float a = max(sx, sy) <= 2.0 ? 3.0 : 2.0;
      vec2 c = uv * size - 0.5;
      int i0 = int(ceil(c.x - a * sx));
      int i1 = int(floor(c.x + a * sx));
      int j0 = int(ceil(c.y - a * sy));
      int j1 = int(floor(c.y + a * sy));
      vec4 sum = vec4(0.0);
      float wsum = 0.0;
      for (int j = j0; j <= j1; ++j) {
        float wy = lanczos((float(j) - c.y) / sy, a);
        for (int i = i0; i <= i1; ++i) {
          float w = lanczos((float(i) - c.x) / sx, a) * wy;
          ivec2 t = clamp(ivec2(i, j), ivec2(0), isize - 1);
          sum += w * texelFetch(sampler2D(tile, tile_sampler), t, 0);
          wsum += w;
        }
      }
      color = sum / max(wsum, 0.0001);
      if (flags.mode == 0u) {
        color = clamp(color, 0.0, 1.0);
        color.rgb = min(color.rgb, vec3(color.a));
      } else {
        color = max(color, vec4(0.0));
      }
    }
  }

  if (color.a < 1.0) {
    vec2 cell = floor(gl_FragCoord.xy / 8.0);
    float checker = mod(cell.x + cell.y, 2.0) == 1.0 ? 0.86 : 0.72;
    color = vec4(color.rgb + (1.0 - color.a) * checker, 1.0);
  }

  if (flags.dither != 0u) {
    uint x = uint(gl_FragCoord.x) % 8u;
    uint y = uint(gl_FragCoord.y) % 8u;
    uint e = x ^ y;
    uint v = ((e & 1u) << 5) | ((y & 1u) << 4) | (((e >> 1) & 1u) << 3) | (((y >> 1) & 1u) << 2) |
             (((e >> 2) & 1u) << 1) | ((y >> 2) & 1u);
    float t = (float(v) + 0.5) / 64.0 - 0.5;
    color.rgb += t / float(flags.dither);
  }

  if (flags.mode == 1u) {
    if (color.a <= 0.0) {
      color = vec4(0.0);
    } else {
      vec3 straight = color.rgb / color.a;
      vec3 lin = vec3(srgb_to_linear(straight.r), srgb_to_linear(straight.g), srgb_to_linear(straight.b));
      color = vec4(lin * flags.scale * color.a, color.a);
    }
  }
  frag = color;
}
