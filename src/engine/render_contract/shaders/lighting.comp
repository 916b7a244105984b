#version 450
// entries: horizontal vertical shade
// The lighting pass on the GPU: the same model as render_lighting_cpu
// (lighting.cpp). "horizontal" sums the eligible luminance of each row run of
// 2r + 1 pixels, "vertical" sums 2r + 1 of those into the mean luminance of a
// square around every pixel of the window and its one-pixel border, "shade"
// lights the output pixels. Sums are compensated (Kahan) single-precision
// sums, marked precise so that the compiler cannot reassociate them; the CPU
// sums in double precision, so the last bits may differ.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) readonly buffer Source { float v[]; } src;
layout(set = 0, binding = 1) buffer RowTable { vec2 v[]; } row_table;   // sum, count
layout(set = 0, binding = 2) buffer BoxTable { vec2 v[]; } box_table;   // mean, 1 (or 0, 0 when empty)
layout(set = 0, binding = 3) buffer Result { float v[]; } dst;
layout(set = 0, binding = 4) readonly buffer Params { float w[]; } params;
layout(set = 0, binding = 5) buffer Status { uint flag; } status;

uint word_u(int i) { return uint(params.w[i]); }
int image_w() { return int(word_u(0)); }
int image_h() { return int(word_u(1)); }
int src_x() { return int(word_u(2)); }
int src_y() { return int(word_u(3)); }
int src_stride() { return int(word_u(4)); }
int out_x() { return int(word_u(6)); }
int out_y() { return int(word_u(7)); }
int out_w() { return int(word_u(8)); }
int out_h() { return int(word_u(9)); }
int radius() { return int(word_u(10)); }

vec4 read_source(int x, int y) {
  int cx = clamp(x, 0, image_w() - 1);
  int cy = clamp(y, 0, image_h() - 1);
  int i = ((cy - src_y()) * src_stride() + (cx - src_x())) * 4;
  return vec4(src.v[i], src.v[i + 1], src.v[i + 2], src.v[i + 3]);
}

bool eligible(vec4 p) {
  bool finite = !any(isnan(p)) && !any(isinf(p));
  return finite && p.a > 0.0 && p.a <= 1.0;
}

float decode(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
float encode(float c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055; }

float luminance(vec4 p) {
  vec3 u = clamp(p.rgb, 0.0, 1.0);
  return (0.2126 * decode(u.r) + 0.7152 * decode(u.g)) + 0.0722 * decode(u.b);
}

float s_curve(float t) {
  t = clamp(t, 0.0, 1.0);
  return 3.0 * t * t - 2.0 * t * t * t;
}

#if defined(ORVO_ENTRY_horizontal)
void main() {
  int cols = out_w() + 2;
  int rows = out_h() + 2 + 2 * radius();
  int i = int(gl_GlobalInvocationID.x);
  int k = int(gl_GlobalInvocationID.y);
  if (i >= cols || k >= rows) return;
  int r = radius();
  int iy = clamp(out_y() + k - 1 - r, 0, image_h() - 1);
  int c = clamp(out_x() + i - 1, 0, image_w() - 1);
  precise float sum = 0.0;
  precise float comp = 0.0;
  float count = 0.0;
  for (int dx = -r; dx <= r; ++dx) {
    vec4 p = read_source(clamp(c + dx, 0, image_w() - 1), iy);
    if (!eligible(p)) continue;
    precise float y = luminance(p) - comp;
    precise float t = sum + y;
    comp = (t - sum) - y;
    sum = t;
    count += 1.0;
  }
  row_table.v[k * cols + i] = vec2(sum, count);
}
#elif defined(ORVO_ENTRY_vertical)
void main() {
  int cols = out_w() + 2;
  int i = int(gl_GlobalInvocationID.x);
  int j = int(gl_GlobalInvocationID.y);
  if (i >= cols || j >= out_h() + 2) return;
  int r = radius();
  int cy = clamp(out_y() + j - 1, 0, image_h() - 1);
  int k0 = cy - out_y() + 1;
  precise float sum = 0.0;
  precise float comp = 0.0;
  precise float count = 0.0;
  precise float count_comp = 0.0;
  for (int t = 0; t <= 2 * r; ++t) {
    vec2 e = row_table.v[(k0 + t) * cols + i];
    precise float y = e.x - comp;
    precise float s = sum + y;
    comp = (s - sum) - y;
    sum = s;
    precise float yc = e.y - count_comp;
    precise float sc = count + yc;
    count_comp = (sc - count) - yc;
    count = sc;
  }
  box_table.v[j * cols + i] = count > 0.0 ? vec2(sum / count, 1.0) : vec2(0.0, 0.0);
}
#elif defined(ORVO_ENTRY_shade)
const int kLightBase = 16;
const int kLightWords = 20;

float lw(int k, int o) { return params.w[kLightBase + kLightWords * k + o]; }

void main() {
  int i = int(gl_GlobalInvocationID.x);
  int j = int(gl_GlobalInvocationID.y);
  if (i >= out_w() || j >= out_h()) return;
  int px = out_x() + i;
  int py = out_y() + j;
  vec4 pixel = read_source(px, py);
  int o = (j * out_w() + i) * 4;
  float relief = params.w[11];
  float protect = params.w[12];
  float ambient = params.w[13];
  int count = int(word_u(14));
  bool lit_on = params.w[15] != 0.0;
  if (!lit_on || !eligible(pixel)) {
    dst.v[o] = pixel.r;
    dst.v[o + 1] = pixel.g;
    dst.v[o + 2] = pixel.b;
    dst.v[o + 3] = pixel.a;
    return;
  }
  vec3 n = vec3(0.0, 0.0, 1.0);
  if (relief != 0.0 && count > 0) {
    int cols = out_w() + 2;
    vec2 centre = box_table.v[(j + 1) * cols + (i + 1)];
    if (centre.y != 0.0) {
      float shorter = float(min(image_w(), image_h()));
      float scale = shorter * (relief * 0.02);
      vec2 l = box_table.v[(j + 1) * cols + i];
      vec2 r = box_table.v[(j + 1) * cols + (i + 2)];
      vec2 u = box_table.v[j * cols + (i + 1)];
      vec2 d = box_table.v[(j + 2) * cols + (i + 1)];
      float lv = l.y != 0.0 ? l.x : centre.x;
      float rv = r.y != 0.0 ? r.x : centre.x;
      float uv = u.y != 0.0 ? u.x : centre.x;
      float dv = d.y != 0.0 ? d.x : centre.x;
      float gx = clamp(((rv - lv) * scale) * 0.5, -4.0, 4.0);
      float gy = clamp(((dv - uv) * scale) * 0.5, -4.0, 4.0);
      float len = sqrt((gx * gx + gy * gy) + 1.0);
      n = vec3(-gx / len, -gy / len, 1.0 / len);
    }
  }
  float shorter = float(min(image_w(), image_h()));
  vec2 q = vec2(float(px) + 0.5, float(py) + 0.5) / shorter;
  vec3 sum = vec3(0.0);
  float cover = 0.0;
  for (int k = 0; k < count; ++k) {
    vec3 d = vec3(lw(k, 0) - q.x, lw(k, 1) - q.y, lw(k, 2));
    float rho = sqrt(d.x * d.x + d.y * d.y) / lw(k, 3);
    if (!(rho < 1.0)) continue;
    float falloff = s_curve((1.0 - rho) / lw(k, 7));
    vec3 u = d / sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
    float cone = 1.0;
    if (lw(k, 14) != 0.0) {
      vec3 aim = vec3(lw(k, 4), lw(k, 5), lw(k, 6));
      float z = dot(aim, -u);
      float outer = lw(k, 12);
      float inner = lw(k, 13);
      cone = lw(k, 15) != 0.0 ? (z >= outer ? 1.0 : 0.0) : s_curve((z - outer) / (inner - outer));
    }
    float relief_term = relief != 0.0 ? max(dot(n, u), 0.0) : 1.0;
    float w = (falloff * cone) * relief_term;
    if (w == 0.0) continue;
    float strength = lw(k, 11);
    cover = max(cover, min(strength, 1.0) * w);
    sum += (strength * w) * vec3(lw(k, 8), lw(k, 9), lw(k, 10));
  }
  float base = ambient + (1.0 - ambient) * cover;
  vec4 outp = pixel;
  for (int c = 0; c < 3; ++c) {
    float gain = base + sum[c];
    if (gain == 1.0) continue;
    float v = pixel[c];
    float uc = clamp(v, 0.0, 1.0);
    float l = decode(uc);
    float delta = l * (gain - 1.0);
    float lit = delta <= 0.0 ? l + delta : l + delta * (1.0 - protect * l) / (1.0 + protect * delta);
    lit = clamp(lit, 0.0, 1.0);
    if (lit == l) continue;
    float result = v + (encode(lit) - uc);
    if (isnan(result) || isinf(result)) atomicOr(status.flag, 1u);
    outp[c] = result;
  }
  dst.v[o] = outp.r;
  dst.v[o + 1] = outp.g;
  dst.v[o + 2] = outp.b;
  dst.v[o + 3] = outp.a;
}
#endif
