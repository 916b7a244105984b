#version 450
// The develop of one tile on the GPU: one invocation per output pixel. The
// CPU reference is develop_window (develop.cpp) with the tone chain of
// tone.cpp; every expression is written in the CPU's order of evaluation.
// Where the CPU's bits must be matched exactly (the optical and mask
// coordinates, vignette and grain, the version 2 colour mixer) every step is
// passed through exact_f32 and divisions are computed on the integers.
//
// All develop parameters come from the settings array (gpu_shared.h for its
// layout); its length tells which tails are present.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 64) in;

layout(set = 0, binding = 0) readonly buffer Settings { float w[]; } settings;
layout(set = 0, binding = 1) readonly buffer CurveTable { float v[]; } curve_table;
layout(set = 0, binding = 2) readonly buffer ColourCube { float v[]; } colour_cube;
layout(set = 0, binding = 3) readonly buffer Source { float v[]; } source;
layout(set = 0, binding = 4) buffer Destination { float v[]; } destination;
layout(set = 0, binding = 5) uniform texture2DArray coverage_texture;

// Word 57 (the image width) is at least 1, so its sign bit is always 0.
#define ORVO_EXACT_BARRIER (floatBitsToUint(settings.w[57]) & 0x80000000u)
#include "gpu/shaders/exact_f32.glsl"

float word(int i) { return settings.w[i]; }
int word_count() { return int(settings.w.length()); }
bool extended_range() { return word(148) > 0.5; }

float unit(float x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
float floor0(float x) { return x < 0.0 ? 0.0 : x; }
float clamp_range(float x, bool extended) { return extended ? floor0(x) : unit(x); }
float smooth_weight(float t) {
  precise float u = unit(t);
  precise float r = (u * u) * (3.0 - 2.0 * u);
  return r;
}
float luma709(vec3 c) {
  precise float y = (0.2126 * c.r + 0.7152 * c.g) + 0.0722 * c.b;
  return y;
}
float cmax3(float a, float b, float c) {
  float m = a < b ? b : a;
  return m < c ? c : m;
}
float cmin3(float a, float b, float c) {
  float m = b < a ? b : a;
  return c < m ? c : m;
}
bool finite(float x) { return !isnan(x) && !isinf(x); }
bool finite3(vec3 c) { return finite(c.r) && finite(c.g) && finite(c.b); }
// Alpha in (0, 1] on the bit pattern: sign clear, not zero, at most 1.0.
bool alpha_in_range(float a) {
  uint u = floatBitsToUint(a);
  return (u & 0x80000000u) == 0u && u != 0u && u <= 0x3f800000u;
}

const float HUE_EPSILON = 1.1920928955078125e-7;

float fmod_pos6(float x) {
  // The CPU's fmod(x, 6) for the hue quotient, which lies in -6..6.
  precise float r = x - 6.0 * trunc(x / 6.0);
  if (abs(x) < 6.0) r = x;
  return r;
}

vec3 hsv(vec3 c) {
  float v = cmax3(c.r, c.g, c.b);
  precise float d = v - cmin3(c.r, c.g, c.b);
  float h = 0.0;
  if (d > HUE_EPSILON) {
    if (v == c.r) {
      precise float q = fmod_pos6((c.g - c.b) / d);
      if (q < 0.0) q = q + 6.0;
      h = q / 6.0;
    } else if (v == c.g) {
      precise float q = ((c.b - c.r) / d + 2.0) / 6.0;
      h = q;
    } else {
      precise float q = ((c.r - c.g) / d + 4.0) / 6.0;
      h = q;
    }
  }
  float s = v > HUE_EPSILON ? d / v : 0.0;
  return vec3(h, s, v);
}

vec3 hexcone(float h, float s, float v) {
  precise float position = (h - floor(h)) * 6.0;
  float fl = floor(position);
  int sector = ((int(fl) % 6) + 6) % 6;
  precise float f = position - fl;
  precise float p = v * (1.0 - s);
  precise float q = v * (1.0 - s * f);
  precise float t = v * (1.0 - s * (1.0 - f));
  if (sector == 0) return vec3(v, t, p);
  if (sector == 1) return vec3(q, v, p);
  if (sector == 2) return vec3(p, v, t);
  if (sector == 3) return vec3(p, q, v);
  if (sector == 4) return vec3(t, p, v);
  return vec3(v, p, q);
}

float srgb_decode(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
float srgb_encode(float c) { return c <= 0.0031308 ? c * 12.92 : pow(c, 0.41666666) * 1.055 - 0.055; }

// --- Exact helpers --------------------------------------------------------------------

float x_mul(float a, float b) { return exact_f32(a * b); }
float x_add(float a, float b) { return exact_f32(a + b); }
float x_sub(float a, float b) { return exact_f32(a - b); }

// The correctly rounded quotient with the sign of n (d finite and positive).
float divide_rte_signed(float n, float d) {
  float q = divide_positive_f32_rte(abs(n), d);
  return n < 0.0 ? -q : q;
}

// n / d refined by one exact residual step, as the CPU's fused form: the
// residual n - q0 d is computed exactly with Dekker's split product.
float split_hi(float a) {
  float c = x_mul(4097.0, a);
  return x_sub(c, x_sub(c, a));
}
float divide_refined(float n, float d) {
  float q0 = divide_f32_rte(n, d);
  if (!finite(q0)) return q0;
  float p = x_mul(q0, d);
  float qh = split_hi(q0), ql = x_sub(q0, qh);
  float dh = split_hi(d), dl = x_sub(d, dh);
  float e = x_add(x_add(x_add(x_sub(x_mul(qh, dh), p), x_mul(qh, dl)), x_mul(ql, dh)), x_mul(ql, dl));
  float r = x_sub(x_sub(n, p), e);
  return x_add(q0, divide_f32_rte(r, d));
}

// --- Source taps ----------------------------------------------------------------------

int image_w() { return int(word(57)); }
int image_h() { return int(word(58)); }

vec4 fetch_source(int x, int y) {
  int cx = clamp(x, 0, image_w() - 1);
  int cy = clamp(y, 0, image_h() - 1);
  int m = int(word(59));
  int stride = int(word(53)) + 2 * m;
  int i = ((m + cy - int(word(56))) * stride + (cx + m - int(word(55)))) * 4;
  return vec4(source.v[i], source.v[i + 1], source.v[i + 2], source.v[i + 3]);
}

vec4 sample_source(float x, float y) {
  float px = clamp(x, 0.0, float(image_w() - 1));
  float py = clamp(y, 0.0, float(image_h() - 1));
  float fx = floor(px), fy = floor(py);
  int ix = int(fx), iy = int(fy);
  precise float tx = px - fx;
  precise float ty = py - fy;
  vec4 a = fetch_source(ix, iy), b = fetch_source(ix + 1, iy);
  vec4 c = fetch_source(ix, iy + 1), d = fetch_source(ix + 1, iy + 1);
  precise vec4 top = a + (b - a) * tx;
  precise vec4 bottom = c + (d - c) * tx;
  precise vec4 r = top + (bottom - top) * ty;
  return r;
}

// --- Tone chain -----------------------------------------------------------------------

float levels_channel(float c, bool extended) {
  float ib = clamp(word(3), 0.0, 255.0) / 255.0;
  float iw = clamp(word(5), 0.0, 255.0) / 255.0;
  float ob = clamp(word(6), 0.0, 255.0) / 255.0;
  float ow = clamp(word(7), 0.0, 255.0) / 255.0;
  float e = 1.0 / clamp(word(4), 0.1, 3.0);
  precise float base = (c - ib) / max(iw - ib, 0.001);
  base = clamp_range(base, extended);
  if (e != 1.0) base = pow(base, e);
  precise float r = ob + (ow - ob) * base;
  return r;
}

float guard_shoulder(int ch, float x, float exposure_factor) {
  int k = 189 + 4 * ch;
  float top = word(k), width = word(k + 1), knee = word(k + 2), clip = word(k + 3);
  float out_v;
  if (width > 0.0 && x >= exposure_factor) {
    out_v = top;
  } else {
    float q = levels_channel(x, true);
    if (width == 0.0 || q <= knee) {
      out_v = q;
    } else if (q < clip) {
      precise float s = knee + width * (1.0 - exp(-(q - knee) / width));
      out_v = s;
    } else {
      out_v = top;
    }
  }
  return unit(out_v);
}

vec3 curves(vec3 rgb) {
  vec3 outv = rgb;
  for (int c = 0; c < 3; ++c) {
    float v = c == 0 ? rgb.r : (c == 1 ? rgb.g : rgb.b);
    precise float q = unit(v) * 255.0;
    int j = clamp(int(floor(q)), 0, 255);
    int k = min(j, 254) + 1;
    float tj = curve_table.v[c * 256 + j], tk = curve_table.v[c * 256 + k];
    precise float r = tj + (q - float(j)) * (tk - tj);
    outv.r = c == 0 ? r : outv.r;
    outv.g = c == 1 ? r : outv.g;
    outv.b = c == 2 ? r : outv.b;
  }
  return outv;
}

const float HSL_CENTRES[8] = float[8](0.0, 30.0, 60.0, 120.0, 180.0, 240.0, 270.0, 300.0);
const float MIXER_STARTS[8] = float[8](0.0, 30.0, 60.0, 120.0, 180.0, 240.0, 270.0, 330.0);

vec3 hsl_step(vec3 rgb) {
  vec3 o = hsv(rgb);
  float hue = o.x;
  for (int i = 0; i < 8; ++i) {
    if (word(15 + i) == 0.0) continue;
    precise float distance = abs(360.0 * o.x - HSL_CENTRES[i]);
    distance = min(distance, 360.0 - distance);
    float weight = 1.0 - smooth_weight(distance / 30.0);
    if (!(weight > 0.0)) continue;
    precise float shifted = hue + (word(23 + i) / 360.0) * weight;
    precise float m1 = shifted - 1.0 * trunc(shifted);
    precise float m2 = m1 + 1.0;
    hue = m2 - trunc(m2);
    precise float s = o.y + (word(31 + i) / 100.0) * weight;
    precise float v = o.z + (word(39 + i) / 100.0) * weight;
    vec3 candidate = hexcone(hue, unit(s), unit(v));
    precise vec3 mixed = rgb + (candidate - rgb) * weight;
    rgb = mixed;
  }
  return rgb;
}

float ramp(float a, float b, float x) {
  float t = unit(divide_refined(x_sub(x, a), x_sub(b, a)));
  return x_mul(x_mul(t, t), x_sub(3.0, x_mul(2.0, t)));
}

vec3 hexcone_exact(float h, float s, float v) {
  float position = x_mul(x_sub(h, floor(h)), 6.0);
  float fl = floor(position);
  int sector = ((int(fl) % 6) + 6) % 6;
  float f = x_sub(position, fl);
  float p = x_mul(v, x_sub(1.0, s));
  float q = x_mul(v, x_sub(1.0, x_mul(s, f)));
  float t = x_mul(v, x_sub(1.0, x_mul(s, x_sub(1.0, f))));
  if (sector == 0) return vec3(v, t, p);
  if (sector == 1) return vec3(q, v, p);
  if (sector == 2) return vec3(p, v, t);
  if (sector == 3) return vec3(p, q, v);
  if (sector == 4) return vec3(t, p, v);
  return vec3(v, p, q);
}

vec3 colour_mixer_v2(vec3 rgb, bool extended) {
  float r = rgb.r, g = rgb.g, b = rgb.b;
  float v = cmax3(r, g, b);
  float m = cmin3(r, g, b);
  float c = x_sub(v, m);
  float h = 0.0;
  if (c > HUE_EPSILON) {
    if (v == r) {
      float q = divide_refined(x_sub(g, b), c);
      if (q < 0.0) q = x_add(q, 6.0);
      h = divide_refined(q, 6.0);
    } else if (v == g) {
      h = divide_refined(x_add(divide_refined(x_sub(b, r), c), 2.0), 6.0);
    } else {
      h = divide_refined(x_add(divide_refined(x_sub(r, g), c), 4.0), 6.0);
    }
  }
  float s = v > HUE_EPSILON ? divide_refined(c, v) : 0.0;
  if (m < 0.0) return rgb;
  float gain = ramp(3.0 / 255.0, 15.0 / 255.0, c);
  if (!(gain > 0.0)) return rgb;
  float deg = x_mul(h, 360.0);
  int k = 0;
  for (int j = 7; j >= 1; --j) {
    if (deg >= MIXER_STARTS[j]) {
      k = j;
      break;
    }
  }
  float lo = MIXER_STARTS[k];
  float hi = k == 7 ? 360.0 : MIXER_STARTS[k + 1];
  float wb = ramp(lo, hi, deg);
  float wa = x_sub(1.0, wb);
  int n = (k + 1) % 8;
  float dh = x_mul(x_add(x_mul(wa, divide_refined(word(23 + k), 360.0)),
                         x_mul(wb, divide_refined(word(23 + n), 360.0))), gain);
  float ds = x_mul(x_add(x_mul(wa, divide_refined(word(31 + k), 100.0)),
                         x_mul(wb, divide_refined(word(31 + n), 100.0))), gain);
  float dv = x_mul(x_add(x_mul(wa, divide_refined(word(39 + k), 100.0)),
                         x_mul(wb, divide_refined(word(39 + n), 100.0))), gain);
  if (dh == 0.0 && ds == 0.0 && dv == 0.0) return rgb;
  float hs = x_add(h, dh);
  float h2 = x_sub(hs, floor(hs));
  if (h2 == 1.0) h2 = 0.0;
  float s2 = ds > 0.0 ? unit(x_mul(s, x_add(1.0, ds))) : unit(x_add(s, ds));
  float v2 = clamp_range(x_add(v, dv), extended);
  return hexcone_exact(h2, s2, v2);
}

float tone_weight(float width, float x) {
  if (width >= 100.0) return 1.0;
  float e = unit(1.0 - width / 100.0);
  if (e <= 0.0) return x >= e ? 1.0 : 0.0;
  return smooth_weight(x / e);
}

vec3 shadow_highlight(vec3 rgb, bool extended) {
  float y = luma709(rgb);
  float ws = tone_weight(word(10), 1.0 - y);
  float wh = tone_weight(word(12), y);
  precise float fs = 1.0 + clamp(word(9) / 100.0, -1.0, 1.0) * ws;
  precise float fh = 1.0 + clamp(word(11) / 100.0, -1.0, 1.0) * wh;
  precise vec3 a = rgb * fs;
  precise vec3 b = a * fh;
  return vec3(clamp_range(b.r, extended), clamp_range(b.g, extended), clamp_range(b.b, extended));
}

vec3 clamp3(vec3 c, bool extended) {
  return vec3(clamp_range(c.r, extended), clamp_range(c.g, extended), clamp_range(c.b, extended));
}

vec3 channel_mixer(vec3 inv, bool extended) {
  bool mono = word(174) != 0.0, keep = word(175) != 0.0;
  if (mono && keep) {
    float y = luma709(inv);
    if (!finite(y)) return inv;
    return clamp3(vec3(y), extended);
  }
  vec3 t = vec3(0.0);
  int rows = mono ? 1 : 3;
  for (int j = 0; j < rows; ++j) {
    int k = 176 + 4 * j;
    precise float pr = word(k) * inv.r;
    precise float pg = word(k + 1) * inv.g;
    precise float pb = word(k + 2) * inv.b;
    precise float s1 = pr + pg;
    precise float s2 = s1 + pb;
    precise float tk = s2 + word(k + 3);
    if (!finite(pr) || !finite(pg) || !finite(pb) || !finite(s1) || !finite(s2) || !finite(tk)) return inv;
    t.r = j == 0 ? tk : t.r;
    t.g = j == 1 ? tk : t.g;
    t.b = j == 2 ? tk : t.b;
  }
  if (mono) t = vec3(t.r);
  if (keep) {
    float y = luma709(inv);
    float z = luma709(t);
    precise float d = y - z;
    if (!finite(y) || !finite(z) || !finite(d)) return inv;
    precise vec3 moved = t + vec3(d);
    if (!finite3(moved)) return inv;
    t = moved;
  }
  return clamp3(t, extended);
}

vec3 black_and_white(vec3 x, bool extended) {
  if (x.r == x.g && x.g == x.b && x.r >= 0.0 && (extended || x.r <= 1.0)) return x;
  vec3 q = vec3(floor0(x.r), floor0(x.g), floor0(x.b));
  vec3 o = hsv(q);
  if (!finite(o.z - cmin3(q.r, q.g, q.b))) return x;
  precise float degrees = o.x * 360.0;
  float y = luma709(x);
  if (!finite(o.x) || !finite(o.y) || !finite(degrees) || !finite(y)) return x;
  precise float bias = 0.0;
  for (int i = 0; i < 8; ++i) {
    precise float dist = abs(degrees - HSL_CENTRES[i]);
    precise float t = unit(min(dist, 360.0 - dist) / 30.0);
    precise float w = 1.0 - (t * t) * (3.0 - 2.0 * t);
    bias = bias + w * (word(165 + i) / 100.0);
  }
  precise float correction = (0.25 * o.y) * bias;
  precise float grey = y + correction;
  if (!finite(bias) || !finite(correction) || !finite(grey)) return x;
  return clamp3(vec3(grey), extended);
}

vec3 mono_mix(vec3 rgb, float alpha, bool extended) {
  if (!finite3(rgb) || !alpha_in_range(alpha)) return rgb;
  if (word(173) != 0.0) rgb = channel_mixer(rgb, extended);
  if (word(164) != 0.0) rgb = black_and_white(rgb, extended);
  return rgb;
}

vec3 colour_grading(vec3 rgb, float alpha) {
  if (!finite3(rgb) || !alpha_in_range(alpha)) return rgb;
  vec3 p = vec3(unit(rgb.r), unit(rgb.g), unit(rgb.b));
  precise float l0 = (0.7152 * p.g + 0.2126 * p.r) + 0.0722 * p.b;
  float l = unit(l0);
  precise float v = (1.0 - l) * (4.0 * l);
  if (v == 0.0) return rgb;
  float beta = word(151);
  precise float s = l <= beta ? (0.5 * l) / beta : 0.5 + (0.5 * (l - beta)) / (1.0 - beta);
  s = unit(s);
  float lambda = word(150);
  precise float s_lo = max(1.0 - 2.0 * s, 0.0);
  precise float s_hi = max(2.0 * s - 1.0, 0.0);
  precise float one_minus = 1.0 - s;
  precise float w_sh = s_lo + lambda * (one_minus * one_minus - s_lo);
  precise float w_hi = s_hi + lambda * (s * s - s_hi);
  precise float w_mid = (1.0 - w_sh) - w_hi;
  precise float k_sh = w_sh * word(152);
  precise float k_mid = w_mid * word(153);
  precise float k_hi = w_hi * word(154);
  precise float scale = 0.1 * v;
  vec3 a0 = vec3(word(155), word(156), word(157));
  vec3 a1 = vec3(word(158), word(159), word(160));
  vec3 a2 = vec3(word(161), word(162), word(163));
  precise vec3 delta = scale * ((k_sh * a0 + k_mid * a1) + k_hi * a2);
  if (delta.r == 0.0 && delta.g == 0.0 && delta.b == 0.0) return rgb;
  float step = 1.0;
  for (int c = 0; c < 3; ++c) {
    float dc = delta[c], pc = p[c];
    if (dc > 0.0) {
      step = min(step, (1.0 - pc) / dc);
    } else if (dc < 0.0) {
      step = min(step, pc / -dc);
    }
  }
  step = unit(step);
  if (step == 0.0) return rgb;
  precise vec3 r = rgb + step * delta;
  return r;
}

float cube(int r, int g, int b, int n, int ch) { return colour_cube.v[3 * (r + n * (g + n * b)) + ch]; }

vec3 apply_lut(vec3 rgb) {
  int n = int(word(13));
  ivec3 lo, hi;
  vec3 f;
  for (int c = 0; c < 3; ++c) {
    precise float z = unit(rgb[c]) * float(n - 1);
    int l = min(int(floor(z)), n - 1);
    lo[c] = l;
    hi[c] = min(l + 1, n - 1);
    precise float fr = z - float(l);
    f[c] = fr;
  }
  float mixv = min(word(14), 1.0);
  vec3 outv;
  for (int ch = 0; ch < 3; ++ch) {
    precise float a0 = cube(lo.r, lo.g, lo.b, n, ch);
    precise float a = a0 + (cube(hi.r, lo.g, lo.b, n, ch) - a0) * f.r;
    precise float b0 = cube(lo.r, hi.g, lo.b, n, ch);
    precise float b = b0 + (cube(hi.r, hi.g, lo.b, n, ch) - b0) * f.r;
    precise float plo = a + (b - a) * f.g;
    precise float c0 = cube(lo.r, lo.g, hi.b, n, ch);
    precise float c1 = c0 + (cube(hi.r, lo.g, hi.b, n, ch) - c0) * f.r;
    precise float d0 = cube(lo.r, hi.g, hi.b, n, ch);
    precise float d1 = d0 + (cube(hi.r, hi.g, hi.b, n, ch) - d0) * f.r;
    precise float phi = c1 + (d1 - c1) * f.g;
    precise float m = plo + (phi - plo) * f.b;
    precise float r = rgb[ch] + (m - rgb[ch]) * mixv;
    outv[ch] = unit(r);
  }
  return outv;
}

// Tone of one pixel; returns the toe floor of the tone guard in `toe`.
vec3 tone(vec3 rgb, float alpha, out float toe) {
  bool extended = extended_range();
  int n = word_count();
  bool guard = n >= 201 && word(188) != 0.0;
  if (word(145) != 1.0 || word(146) != 1.0 || word(147) != 1.0) {
    for (int c = 0; c < 3; ++c) {
      precise float lin = srgb_decode(rgb[c]) * word(145 + c);
      rgb[c] = srgb_encode(lin);
    }
  }
  float warm = word(0) / 100.0, tint = word(1) / 100.0;
  precise vec3 wt = vec3((1.0 + 0.25 * warm) + 0.05 * tint, 1.0 + (-0.18) * tint, (1.0 - 0.25 * warm) + 0.05 * tint);
  precise vec3 a = rgb * wt;
  float gain = exp2(word(2));
  precise vec3 b = a * gain;
  rgb = b;
  toe = 0.0;
  if (guard) {
    float largest = 0.0;
    for (int c = 0; c < 3; ++c) {
      float o = guard_shoulder(c, rgb[c], gain);
      rgb[c] = o;
      largest = c == 0 ? o : max(largest, o);
    }
    precise float t = 0.3 * largest;
    toe = min(t, 0.0023529413);
  } else {
    for (int c = 0; c < 3; ++c) rgb[c] = levels_channel(rgb[c], extended);
  }
  if (word(8) != 0.0) rgb = curves(rgb);
  if (word(15) == 2.0) {
    rgb = colour_mixer_v2(rgb, extended);
  } else {
    rgb = hsl_step(rgb);
  }
  rgb = shadow_highlight(rgb, extended);
  if (n >= 188) rgb = mono_mix(rgb, alpha, extended);
  if (n >= 164 && word(149) != 0.0) rgb = colour_grading(rgb, alpha);
  if (int(word(13)) >= 2 && word(14) > 0.0) rgb = apply_lut(rgb);
  return rgb;
}

// --- Stages around the tone chain -----------------------------------------------------

uint lowbias32(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

vec3 vignette_grain(vec3 rgb, float ox, float oy, ivec2 p) {
  float r2 = min(x_add(x_mul(ox, ox), x_mul(oy, oy)), 1.0);
  float gain = clamp(x_add(1.0, x_mul(x_mul(divide_rte_signed(word(49), 100.0), r2), 0.75)), 0.0, 2.0);
  uint h = lowbias32(uint(p.x) + lowbias32(uint(p.y) + 0x9e3779b9u));
  float noise = x_sub(x_mul(float(h >> 8), 5.9604644775390625e-8), 0.5);
  float g = x_mul(divide_rte_signed(x_mul(max(word(50), 0.0), noise), 100.0), 0.0625);
  return vec3(unit(x_add(x_mul(rgb.r, gain), g)), unit(x_add(x_mul(rgb.g, gain), g)),
              unit(x_add(x_mul(rgb.b, gain), g)));
}

vec4 basic_adjustments(vec4 p, float toe) {
  float brightness = word(61), contrast = word(62), saturation = word(63);
  if (brightness != 0.0) {
    precise vec3 q = p.rgb + brightness;
    p.rgb = vec3(unit(q.r), unit(q.g), unit(q.b));
  }
  if (contrast != 0.0) {
    precise float k = ((contrast + 1.0) * 1.015) / (1.015 - contrast);
    precise vec3 q = k * (p.rgb - 0.5) + 0.5;
    p.rgb = vec3(unit(q.r), unit(q.g), unit(q.b));
  }
  if (saturation != 0.0 || toe > 0.0) {
    float m = cmax3(p.r, p.g, p.b);
    precise vec3 q = p.rgb - (m - p.rgb) * saturation;
    if (toe > 0.0) {
      precise float f3 = 3.0 * toe;
      precise float f2 = 2.0 * toe;
      for (int c = 0; c < 3; ++c) {
        if (q[c] < f3) {
          precise float t = toe + f2 * exp((q[c] - f3) / f2);
          q[c] = t;
        }
      }
    }
    p.rgb = vec3(unit(q.r), unit(q.g), unit(q.b));
  }
  return p;
}

vec4 pre_blur(ivec2 point) {
  ivec2 p = clamp(point, ivec2(0), ivec2(image_w() - 1, image_h() - 1));
  vec4 centre = fetch_source(p.x, p.y);
  vec3 rgb = centre.rgb;
  float ox = x_sub(x_mul(divide_positive_f32_rte(x_add(float(p.x), 0.5), word(57)), 2.0), 1.0);
  float oy = x_sub(x_mul(divide_positive_f32_rte(x_add(float(p.y), 0.5), word(58)), 2.0), 1.0);
  float ca = word(51);
  if (ca != 0.0) {
    precise float dx = ((ox * ca) * 0.00008) * word(57);
    precise float dy = ((oy * ca) * 0.00008) * word(58);
    float fx = float(p.x), fy = float(p.y);
    precise float rx = fx + dx, ry = fy + dy, bx = fx - dx, by = fy - dy;
    rgb.r = sample_source(rx, ry).r;
    rgb.b = sample_source(bx, by).b;
  }
  float s = word(47), q = word(48);
  if (s != 0.0 || q != 0.0) {
    vec4 right = fetch_source(p.x + 1, p.y), left = fetch_source(p.x - 1, p.y);
    vec4 below = fetch_source(p.x, p.y + 1), above = fetch_source(p.x, p.y - 1);
    float qf = clamp(q / 100.0, 0.0, 1.0);
    float sf = clamp(s / 100.0, 0.0, 1.0);
    precise vec3 mean = (((right.rgb + left.rgb) + below.rgb) + above.rgb) * 0.25;
    precise vec3 r = (rgb + qf * (mean - rgb)) + (sf * (rgb - mean)) * 1.5;
    rgb = r;
  }
  float toe;
  rgb = tone(rgb, centre.a, toe);
  if (word(49) != 0.0 || word(50) > 0.0) rgb = vignette_grain(rgb, ox, oy, p);
  return basic_adjustments(vec4(rgb, centre.a), toe);
}

vec4 after_blur(vec4 p) {
  if (word(65) != 0.0) {
    precise float g = ((p.r + p.g) + p.b) / 3.0;
    p.rgb = vec3(g);
  }
  if (word(66) != 0.0) {
    precise float r = (0.393 * p.r + 0.769 * p.g) + 0.189 * p.b;
    precise float g = (0.349 * p.r + 0.686 * p.g) + 0.168 * p.b;
    precise float b = (0.272 * p.r + 0.534 * p.g) + 0.131 * p.b;
    p.rgb = vec3(unit(r), unit(g), unit(b));
  }
  if (word(67) != 0.0) p.rgb = vec3(1.0) - p.rgb;
  return p;
}

// --- Local adjustments ----------------------------------------------------------------

float raster_field(int s, vec2 uv) {
  int k = 117 + 7 * s;
  vec2 extent = vec2(word(k + 5), word(k + 6));
  precise vec2 z0 = uv * extent - 0.5;
  vec2 z = clamp(z0, vec2(0.0), extent - 1.0);
  ivec2 lo = ivec2(floor(z));
  ivec2 hi = min(lo + 1, ivec2(extent) - 1);
  precise vec2 fr = z - vec2(lo);
  ivec2 origin = ivec2(int(word(k + 1)), int(word(k + 2)));
  float t00 = texelFetch(coverage_texture, ivec3(lo.x - origin.x, lo.y - origin.y, s), 0).r;
  float t10 = texelFetch(coverage_texture, ivec3(hi.x - origin.x, lo.y - origin.y, s), 0).r;
  float t01 = texelFetch(coverage_texture, ivec3(lo.x - origin.x, hi.y - origin.y, s), 0).r;
  float t11 = texelFetch(coverage_texture, ivec3(hi.x - origin.x, hi.y - origin.y, s), 0).r;
  precise float top = t00 + (t10 - t00) * fr.x;
  precise float bottom = t01 + (t11 - t01) * fr.x;
  precise float r = top + (bottom - top) * fr.y;
  return r;
}

vec4 local_adjustments(vec4 pixel, ivec2 point) {
  int slots = int(word(68));
  if (slots == 0) return pixel;
  int n = word_count();
  float u = divide_positive_f32_rte(x_add(float(point.x), 0.5), word(57));
  float v = divide_positive_f32_rte(x_add(float(point.y), 0.5), word(58));
  vec4 outp = pixel;
  bool applied = false;
  for (int s = 0; s < min(slots, 4); ++s) {
    int base = 69 + 12 * s;
    bool v1 = n >= 209 && word(201 + 2 * s) == 1.0;
    float amplitude = v1 ? word(202 + 2 * s) : 1.0;
    if (v1 && (amplitude == 0.0 || !(pixel.a > 0.0) || pixel.a > 1.0)) continue;
    precise float exposure = word(base + 7) * amplitude;
    precise float warmth = word(base + 8) * amplitude;
    precise float tint = word(base + 9) * amplitude;
    precise float contrast = word(base + 10) * amplitude;
    precise float saturation = word(base + 11) * amplitude;
    precise float highlights = v1 && n >= 217 ? word(209 + 2 * s) * amplitude : 0.0;
    precise float shadows = v1 && n >= 217 ? word(210 + 2 * s) * amplitude : 0.0;
    if (exposure == 0.0 && warmth == 0.0 && tint == 0.0 && contrast == 0.0 && saturation == 0.0 &&
        highlights == 0.0 && shadows == 0.0) {
      continue;
    }
    int kind = int(word(base));
    float f = clamp(word(base + 2), 0.001, 1.0);
    float c = 1.0 - f;
    vec2 a = vec2(word(base + 3), word(base + 4));
    vec2 b = vec2(word(base + 5), word(base + 6));
    float weight;
    if (kind == 0) {
      precise float dx = b.x - a.x;
      precise float dy = b.y - a.y;
      precise float g = ((u - a.x) * dx + (v - a.y) * dy) / max(dx * dx + dy * dy, 1e-4);
      precise float w = smooth_weight(g / f) * (1.0 - smooth_weight((g - c) / (1.0 - c)));
      weight = w;
    } else if (kind == 1) {
      precise float qx = (u - a.x) / max(b.x, 1e-4);
      precise float qy = (v - a.y) / max(b.y, 1e-4);
      float r = sqrt_f32_rte(x_add(x_mul(qx, qx), x_mul(qy, qy)));
      precise float w = 1.0 - smooth_weight((r - c) / (1.0 - c));
      weight = w;
    } else {
      if (word(117 + 7 * s) == 0.0) continue;
      weight = raster_field(s, vec2(u, v));
    }
    if (kind != 3 && word(base + 1) != 0.0) weight = 1.0 - weight;
    if (weight == 0.0 && (kind == 3 || v1)) continue;
    float gain = exp2(exposure);
    precise vec3 cand = outp.rgb * gain;
    precise vec3 wt = vec3((1.0 + warmth * 0.01) + tint * 0.005, 1.0 - tint * 0.01, (1.0 - warmth * 0.01) + tint * 0.005);
    cand = cand * wt;
    cand = (cand - 0.5) * (1.0 + contrast) + 0.5;
    precise float gray = (0.299 * cand.r + 0.587 * cand.g) + 0.114 * cand.b;
    cand = gray + (cand - gray) * (1.0 + saturation);
    if (v1 && (highlights != 0.0 || shadows != 0.0)) {
      float y = luma709(cand);
      float ws = smooth_weight((1.0 - y) / 0.5);
      float wh = smooth_weight(y / 0.5);
      if (shadows != 0.0) cand = cand * (1.0 + (shadows / 100.0) * ws);
      if (highlights != 0.0) cand = cand * (1.0 + (highlights / 100.0) * wh);
    }
    if (v1) cand = vec3(unit(cand.r), unit(cand.g), unit(cand.b));
    precise vec3 mixed = outp.rgb + (cand - outp.rgb) * weight;
    outp.rgb = mixed;
    applied = true;
  }
  if (applied) outp.rgb = clamp3(outp.rgb, extended_range());
  return outp;
}

void main() {
  uint index = gl_GlobalInvocationID.x + uint(word(60));
  uint width = uint(word(53));
  if (index >= width * uint(word(54))) return;
  ivec2 point = ivec2(int(index % width) + int(word(55)), int(index / width) + int(word(56)));
  vec4 pixel;
  if (word(64) > 0.0) {
    float sigma = min((word(64) * float(min(image_w(), image_h()))) * 0.05, 4.0);
    int radius = min(int(ceil(2.0 * sigma)), 8);
    precise float two_sigma2 = sigma * (sigma * 2.0);
    precise vec4 sum = vec4(0.0);
    precise float total = 0.0;
    for (int j = -radius; j <= radius; ++j) {
      for (int i = -radius; i <= radius; ++i) {
        float wgt = exp(-float(i * i + j * j) / two_sigma2);
        vec4 t = pre_blur(clamp(point + ivec2(i, j), ivec2(0), ivec2(image_w() - 1, image_h() - 1)));
        sum = sum + wgt * t;
        total = total + wgt;
      }
    }
    pixel = sum / total;
  } else {
    pixel = pre_blur(point);
  }
  pixel = local_adjustments(after_blur(pixel), point);
  uint o = (index - uint(word(60))) * 4u;
  destination.v[o] = pixel.r;
  destination.v[o + 1u] = pixel.g;
  destination.v[o + 2u] = pixel.b;
  destination.v[o + 3u] = pixel.a;
}
