#include "engine/render_contract/extreme_tone_guard.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "engine/render_contract/curve_table.h"
#include "engine/render_contract/tone.h"

namespace orvo::engine::render_contract {

namespace {

constexpr double kStep8 = 254.5 / 255.0;
constexpr double kStep16 = 65534.5 / 65535.0;

using Table = std::array<float, 256>;

// Where a 256-sample table first reaches theta, as a curve input in 0..1.
double crossing(std::span<const float> s, double theta) {
  if (static_cast<double>(s[0]) >= theta) return 0.0;
  for (std::size_t j = 1; j < 256; ++j) {
    const double sj = s[j];
    if (sj >= theta) {
      const double prev = s[j - 1];
      return ((theta - prev) / (sj - prev) + static_cast<double>(j - 1)) / 255.0;
    }
  }
  return 1.0;
}

Table reference_curve() {
  Table t{};
  for (int k = 0; k < 256; ++k) {
    const double x = k / 255.0;
    const double g = 2.0 * x / (1.0 + x);
    t[static_cast<std::size_t>(k)] = static_cast<float>(0.1 * g + 0.9 * g * g * (3.0 - 2.0 * g));
  }
  return t;
}

Table identity_channel() {
  Table t{};
  for (int j = 0; j < 256; ++j) t[static_cast<std::size_t>(j)] = static_cast<float>(j) / 255.0f;
  return t;
}

bool neutral_levels(const LevelsParams& l) {
  return l.in_black == 0.0f && l.in_gamma == 1.0f && l.in_white == 255.0f && l.out_black == 0.0f &&
         l.out_white == 255.0f;
}

float clamp255(float v) { return std::clamp(v, 0.0f, 255.0f); }

}  // namespace

std::pair<double, double> guard_reference_crossings() {
  const Table r = reference_curve();
  return {crossing(r, kStep8), crossing(r, kStep16)};
}

std::expected<ExtremeToneGuard, std::string_view> compute_extreme_tone_guard(
    const RenderContractParams& p) {
  if (!std::isfinite(p.exposure_ev) || !std::isfinite(p.basic.saturation)) {
    return std::unexpected(guard_errors::non_finite_input);
  }
  for (float s : p.curves) {
    if (!std::isfinite(s)) return std::unexpected(guard_errors::non_finite_input);
  }
  const bool own_curves = p.curves.size() == kCurveSamples;
  const Table identity = identity_channel();

  const double e = std::exp2(static_cast<double>(p.exposure_ev));
  const auto [x8, x16] = guard_reference_crossings();

  const LevelsParams& lv = p.levels;
  const double ib = static_cast<double>(clamp255(lv.in_black)) / 255.0;
  const double iw = static_cast<double>(clamp255(lv.in_white)) / 255.0;
  const double ob = static_cast<double>(clamp255(lv.out_black)) / 255.0;
  const double ow = static_cast<double>(clamp255(lv.out_white)) / 255.0;
  const double den = std::max(iw - ib, 0.001);
  const double exponent = 1.0 / std::clamp(static_cast<double>(lv.in_gamma), 0.1, 3.0);
  auto levels = [&](double v) {
    return std::pow(std::max((v - ib) / den, 0.0), exponent) * (ow - ob) + ob;
  };
  const double clip = levels(e);
  const double u = levels(x8 * e);
  const double w = levels(x16 * e);
  if (!std::isfinite(clip) || !std::isfinite(u) || !std::isfinite(w)) {
    return std::unexpected(guard_errors::non_finite_levels);
  }

  ExtremeToneGuard guard;
  for (std::size_t c = 0; c < 3; ++c) {
    const std::span<const float> s = own_curves
                                         ? std::span<const float>(p.curves.data() + c * 256, 256)
                                         : std::span<const float>(identity);
    double plateau = 1.0;
    for (std::size_t j = 0; j < 256; ++j) {
      if (s[j] == 1.0f) {
        plateau = static_cast<double>(j) / 255.0;
        break;
      }
    }
    if (plateau < 0.5) return std::unexpected(guard_errors::plateau_below_half);
    const double k8 = crossing(s, kStep8);
    const double k16 = crossing(s, kStep16);
    if (k16 > clip) continue;  // the channel never reaches its 16-bit step: no shoulder

    // How far a shoulder of width V keeps v below the plateau.
    auto dist = [&](double v, double width) {
      if (v <= plateau - width) return plateau - v;
      return width * std::exp(-(v - (plateau - width)) / width);
    };
    const double need8 = 1.1 * (plateau - k8);
    const double need16 = 1.1 * (plateau - k16);
    if (!(dist(u, 0.45) >= need8) || !(dist(w, 0.45) >= need16)) {
      return std::unexpected(guard_errors::insufficient);
    }
    double lo = 0.000001;
    double hi = 0.45;
    for (int i = 0; i < 60; ++i) {
      const double mid = (hi + lo) * 0.5;
      if (dist(u, mid) >= need8 && dist(w, mid) >= need16) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    guard.channels[c] = {static_cast<float>(plateau), static_cast<float>(hi),
                         static_cast<float>(plateau - hi), static_cast<float>(clip)};
  }
  guard.exposure_factor = static_cast<float>(e);
  return guard;
}

std::optional<ExtremeToneGuard> extreme_tone_guard_for(const RenderContractParams& p) {
  if (p.extreme_tone_guard == 0) return std::nullopt;
  if (p.exposure_ev == 0.0f && p.basic.saturation == 0.0f && !curve_table_active(p.curves) &&
      neutral_levels(p.levels)) {
    return std::nullopt;
  }
  auto guard = compute_extreme_tone_guard(p);
  if (!guard) return std::nullopt;
  return *guard;
}

float levels_guarded_pixel(const ExtremeToneGuard& guard, Rgb& rgb, const LevelsParams& levels) {
  const LevelsSetup lv = levels_setup(levels);
  float largest = 0.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    const ToneShoulder& sh = guard.channels[c];
    const float x = rgb[c];
    float out;
    if (sh.width > 0.0f && x >= guard.exposure_factor) {
      out = sh.plateau;
    } else {
      const float q = levels_channel(lv, x, true);
      if (sh.width == 0.0f || q <= sh.knee) {
        out = q;
      } else if (q < sh.clip) {
        out = sh.knee + sh.width * (1.0f - std::exp(-(q - sh.knee) / sh.width));
      } else {
        out = sh.plateau;
      }
    }
    out = unit(out);
    rgb[c] = out;
    largest = c == 0 ? out : std::fmax(largest, out);
  }
  return largest;
}

}  // namespace orvo::engine::render_contract
