#include "engine/render_contract/curve_points.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "core/numeric.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {
namespace {

namespace json = core::json;

struct CurvePointValue {
  double x;
  double y;
};

// Doubles in their total order (-0.0 before +0.0).
bool total_less(double a, double b) {
  auto key = [](double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

// An end value as a table byte: truncated toward zero, then modulo 256.
std::uint8_t wrap(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::fmod(std::trunc(v), 256.0);
  if (r < 0) r += 256.0;
  return static_cast<std::uint8_t>(r);
}

std::uint8_t round_level(double v) {
  return core::saturating_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

ChannelTable identity_table() {
  ChannelTable t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return t;
}

std::optional<std::vector<CurvePointValue>> read_points(const json::Value& value) {
  const auto* list = value.as_array();
  if (list == nullptr) return std::nullopt;
  std::vector<CurvePointValue> points;
  points.reserve(list->size());
  for (const auto& item : *list) {
    const auto* x = item.find("x");
    const auto* y = item.find("y");
    if (!item.is_object() || x == nullptr || y == nullptr) return std::nullopt;
    const auto px = x->as_f64();
    const auto py = y->as_f64();
    if (!px || !py || !std::isfinite(*px) || !std::isfinite(*py)) return std::nullopt;
    points.push_back({*px, *py});
  }
  return points;
}

ChannelTable line_table(const CurvePointValue& p0, const CurvePointValue& p1) {
  ChannelTable t{};
  for (int level = 0; level < 256; ++level) {
    const double i = level;
    std::uint8_t entry;
    if (i <= p0.x) {
      entry = wrap(p0.y);
    } else if (i >= p1.x) {
      entry = wrap(p1.y);
    } else {
      const double v = ((i - p0.x) / (p1.x - p0.x)) * (p1.y - p0.y) + p0.y;
      entry = round_level(v);
    }
    t[static_cast<std::size_t>(level)] = entry;
  }
  return t;
}

ChannelTable hermite_table(const std::vector<CurvePointValue>& p) {
  const std::size_t n = p.size();
  std::vector<double> d(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) d[k] = (p[k + 1].y - p[k].y) / (p[k + 1].x - p[k].x);
  std::vector<double> m(n);
  m[0] = d[0];
  for (std::size_t k = 1; k + 1 < n; ++k) m[k] = (d[k - 1] + d[k]) * 0.5;
  m[n - 1] = d[n - 2];
  // Keeps the curve monotone; each step sees the tangents earlier steps changed.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (d[k] == 0.0) {
      m[k] = 0.0;
      m[k + 1] = 0.0;
      continue;
    }
    const double a = m[k] / d[k];
    const double b = m[k + 1] / d[k];
    const double s = std::sqrt(b * b + a * a);
    if (s > 3.0) {
      m[k] = d[k] * (a * 3.0 / s);
      m[k + 1] = d[k] * (b * 3.0 / s);
    }
  }

  ChannelTable t{};
  for (int level = 0; level < 256; ++level) {
    const double i = level;
    std::size_t l = 0;
    while (l + 1 < n && !(p[l + 1].x >= i)) ++l;
    std::uint8_t entry = 0;  // beyond the last point
    if (l + 1 < n) {
      const double h = p[l + 1].x - p[l].x;
      if (h == 0.0) {
        entry = wrap(p[l].y);
      } else {
        const double tt = (i - p[l].x) / h;
        const double t2 = tt * tt;
        const double t3 = tt * t2;
        const double v = ((m[l] * ((t3 - 2.0 * t2 + tt) * h) + p[l].y * (2.0 * t3 - 3.0 * t2 + 1.0)) +
                          (3.0 * t2 - 2.0 * t3) * p[l + 1].y) +
                         ((t3 - t2) * h) * m[l + 1];
        entry = round_level(v);
      }
    }
    t[static_cast<std::size_t>(level)] = entry;
  }
  return t;
}

}  // namespace

std::optional<ChannelTable> sample_channel_table(const json::Value& value) {
  auto points = read_points(value);
  if (!points) return std::nullopt;
  if (points->size() < 2) return identity_table();
  std::stable_sort(points->begin(), points->end(), [](const CurvePointValue& a, const CurvePointValue& b) { return total_less(a.x, b.x); });
  if (points->size() == 2) return line_table((*points)[0], (*points)[1]);
  return hermite_table(*points);
}

std::optional<std::vector<float>> sample_recipe_curves(const json::Value& curves) {
  if (const auto* object = curves.as_object()) {
    (void)object;
    auto table_of = [&](std::string_view key) -> std::optional<ChannelTable> {
      const auto* v = curves.find(key);
      if (v == nullptr) return identity_table();
      return sample_channel_table(*v);
    };
    const auto master = table_of("RGB");
    if (!master) return std::nullopt;
    std::vector<float> samples(768);
    std::size_t channel = 0;
    for (std::string_view key : {"Red", "Green", "Blue"}) {
      const auto table = table_of(key);
      if (!table) return std::nullopt;
      for (std::size_t i = 0; i < 256; ++i) {
        samples[channel * 256 + i] = static_cast<float>(static_cast<double>((*table)[(*master)[i]]) / 255.0);
      }
      ++channel;
    }
    return samples;
  }
  if (const auto* list = curves.as_array()) {
    if (list->size() != 768) return std::nullopt;
    std::vector<float> samples;
    samples.reserve(768);
    for (const auto& item : *list) {
      const auto v = item.is_number() ? item.as_f64() : std::nullopt;
      if (!v || !std::isfinite(*v)) return std::nullopt;
      samples.push_back(static_cast<float>(*v));
    }
    return samples;
  }
  return std::nullopt;
}

std::array<float, 256> soft_curve_channel() {
  std::array<float, 256> out{};
  for (int level = 0; level < 256; ++level) {
    const double t = std::min(1.0, static_cast<double>(level) / 255.0);
    const double c = 2.0 * t / (t + 1.0);
    const double v = (3.0 - 2.0 * c) * ((c * 0.9) * c) + c * 0.09999999999999998;
    out[static_cast<std::size_t>(level)] = static_cast<float>(v);
  }
  return out;
}

namespace {

EngineError curve_error(std::string text) { return EngineError::invalid_parameter(std::move(text)); }

json::Value points_value(const std::vector<CurvePoint>& points) {
  json::Array list;
  list.reserve(points.size());
  for (const auto& p : points) list.push_back(json::Object{{"x", json::Value(p.x)}, {"y", json::Value(p.y)}});
  return list;
}

}  // namespace

std::expected<void, EngineError> CurvePoints::validate() const {
  if (schema_version != 1) {
    return std::unexpected(curve_error(fmt::format("curve points schema_version must be 1, got {}", schema_version)));
  }
  const std::pair<const char*, const std::vector<CurvePoint>*> channels[] = {
      {"master", &master}, {"red", &red}, {"green", &green}, {"blue", &blue}};
  for (const auto& [name, points] : channels) {
    if (points->size() < 2 || points->size() > 256) {
      return std::unexpected(
          curve_error(fmt::format("curve points {} needs 2..=256 points, got {}", name, points->size())));
    }
    for (std::size_t i = 0; i < points->size(); ++i) {
      const auto& p = (*points)[i];
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        return std::unexpected(curve_error(fmt::format("curve points {}[{}] is not finite", name, i)));
      }
      if (p.x < 0 || p.x > 255 || p.y < 0 || p.y > 255) {
        return std::unexpected(
            curve_error(fmt::format("curve points {}[{}] coordinates must stay within 0..=255", name, i)));
      }
    }
    std::vector<double> xs;
    for (const auto& p : *points) xs.push_back(p.x);
    std::sort(xs.begin(), xs.end());
    if (std::adjacent_find(xs.begin(), xs.end()) != xs.end()) {
      return std::unexpected(curve_error(fmt::format("curve points {} has a duplicate x coordinate", name)));
    }
  }
  return {};
}

std::expected<std::vector<float>, EngineError> CurvePoints::sample() const {
  if (auto v = validate(); !v) return std::unexpected(v.error());
  json::Object object{{"RGB", points_value(master)},
                      {"Red", points_value(red)},
                      {"Green", points_value(green)},
                      {"Blue", points_value(blue)}};
  auto samples = sample_recipe_curves(json::Value(std::move(object)));
  if (!samples) {
    return std::unexpected(curve_error("curve points sampling failed through the canonical sampler"));
  }
  return std::move(*samples);
}

std::expected<void, EngineError> RenderContractParams::check_curve_points() const {
  if (!curve_points) return {};
  auto samples = curve_points->sample();
  if (!samples) return std::unexpected(samples.error());
  const bool same = samples->size() == curves.size() &&
                    std::equal(samples->begin(), samples->end(), curves.begin(), [](float a, float b) {
                      return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
                    });
  if (!same) return std::unexpected(curve_error("curve points disagree with sampled curves"));
  return {};
}

std::expected<RenderContractParams, EngineError> RenderContractParams::with_curve_points(CurvePoints points) const {
  auto samples = points.sample();
  if (!samples) return std::unexpected(samples.error());
  RenderContractParams out = *this;
  out.curves = std::move(*samples);
  out.curve_points = std::move(points);
  return out;
}

RenderContractParams RenderContractParams::with_soft_curve() {
  RenderContractParams p;
  const auto channel = soft_curve_channel();
  p.curves.reserve(768);
  for (int c = 0; c < 3; ++c) p.curves.insert(p.curves.end(), channel.begin(), channel.end());
  p.basic.saturation = -0.04f;
  p.develop.sharpen = 25.0f;
  return p;
}

}  // namespace orvo::engine::render_contract
