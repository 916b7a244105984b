#include "engine/render_contract/mono_mix.h"

#include <cmath>

namespace orvo::engine::render_contract {

namespace {

constexpr std::array<float, 8> kMixCentres{0, 30, 60, 120, 180, 240, 270, 300};

bool finite3(const Rgb& c) {
  return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

Rgb clamp3(const Rgb& c, bool extended) {
  return {clamp_range(c[0], extended), clamp_range(c[1], extended), clamp_range(c[2], extended)};
}

Rgb channel_mixer(const Rgb& in, const MonoMixParams& p, bool extended) {
  if (p.monochrome && p.keep_brightness) {
    const float y = luma709(in);
    if (!std::isfinite(y)) return in;
    return clamp3({y, y, y}, extended);
  }
  Rgb t{};
  const std::size_t rows = p.monochrome ? 1 : 3;
  for (std::size_t k = 0; k < rows; ++k) {
    const MixRow& m = p.matrix[k];
    const float pr = m[0] * in[0];
    const float pg = m[1] * in[1];
    const float pb = m[2] * in[2];
    const float s1 = pr + pg;
    const float s2 = s1 + pb;
    const float tk = s2 + m[3];
    if (!std::isfinite(pr) || !std::isfinite(pg) || !std::isfinite(pb) || !std::isfinite(s1) ||
        !std::isfinite(s2) || !std::isfinite(tk)) {
      return in;
    }
    t[k] = tk;
  }
  if (p.monochrome) t = {t[0], t[0], t[0]};
  if (p.keep_brightness) {
    const float y = luma709(in);
    const float z = luma709(t);
    const float d = y - z;
    if (!std::isfinite(y) || !std::isfinite(z) || !std::isfinite(d)) return in;
    const Rgb moved{t[0] + d, t[1] + d, t[2] + d};
    if (!finite3(moved)) return in;
    t = moved;
  }
  return clamp3(t, extended);
}

Rgb black_and_white(const Rgb& x, const MonoMixParams& p, bool extended) {
  if (x[0] == x[1] && x[1] == x[2] && x[0] >= 0.0f && (extended || x[0] <= 1.0f)) return x;
  const Rgb q{floor0(x[0]), floor0(x[1]), floor0(x[2])};
  const float v = max3(q[0], q[1], q[2]);
  const float delta = v - min3(q[0], q[1], q[2]);
  if (!std::isfinite(delta)) return x;
  float h = 0.0f;
  if (delta > kHueEpsilon) {
    if (v == q[0]) {
      float u = std::fmod((q[1] - q[2]) / delta, 6.0f);
      if (u < 0.0f) u = u + 6.0f;
      h = u / 6.0f;
    } else if (v == q[1]) {
      h = ((q[2] - q[0]) / delta + 2.0f) / 6.0f;
    } else {
      h = ((q[0] - q[1]) / delta + 4.0f) / 6.0f;
    }
  }
  const float sat = v > kHueEpsilon ? delta / v : 0.0f;
  const float degrees = h * 360.0f;
  const float y = luma709(x);
  if (!std::isfinite(h) || !std::isfinite(sat) || !std::isfinite(degrees) || !std::isfinite(y)) {
    return x;
  }
  float bias = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    const float dist = std::fabs(degrees - kMixCentres[i]);
    const float t = unit(std::fmin(dist, 360.0f - dist) / 30.0f);
    const float w = 1.0f - (t * t) * (3.0f - 2.0f * t);
    bias = bias + w * (p.bw_mix[i] / 100.0f);
  }
  const float correction = (0.25f * sat) * bias;
  const float grey = y + correction;
  if (!std::isfinite(bias) || !std::isfinite(correction) || !std::isfinite(grey)) return x;
  return clamp3({grey, grey, grey}, extended);
}

}  // namespace

bool mixer_is_active(const MonoMixParams& p) {
  if (!p.mixer_enabled) return false;
  if (p.monochrome) return true;
  const MonoMixParams neutral;
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!(p.matrix[k][i] == neutral.matrix[k][i])) return true;
    }
  }
  return false;
}

bool is_active(const MonoMixParams& p) { return p.bw_enabled || mixer_is_active(p); }

Rgba mono_mix_pixel(const Rgba& pixel, const MonoMixParams& p, bool extended_range) {
  if (!is_active(p)) return pixel;
  const float a = pixel[3];
  Rgb x{pixel[0], pixel[1], pixel[2]};
  if (!finite3(x) || !std::isfinite(a) || !(a > 0.0f) || a > 1.0f) return pixel;
  if (mixer_is_active(p)) x = channel_mixer(x, p, extended_range);
  if (p.bw_enabled) x = black_and_white(x, p, extended_range);
  return {x[0], x[1], x[2], a};
}

}  // namespace orvo::engine::render_contract
