// Bayer (bilinear and directional) and X-Trans demosaicing. Rows are
// independent, so they run in parallel with results equal to a single pass.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {
namespace {

constexpr std::uint32_t kRowsPerTask = 64;

// Runs fn(y) for every row in parallel chunks; the first chunk (in row order)
// that fails decides the answer.
Result<bool> for_rows(std::uint32_t height, const CancelCheck& cancel,
                      const std::function<std::optional<RawDevelopError>(std::uint32_t)>& fn) {
  const std::uint32_t chunks = (height + kRowsPerTask - 1) / kRowsPerTask;
  std::vector<std::optional<RawDevelopError>> failures(chunks);
  run_row_chunks(height, kRowsPerTask, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      if (cancel.cancelled()) {
        failures[first / kRowsPerTask] = RawDevelopError{Cancelled{}};
        return;
      }
      if (auto e = fn(y)) {
        failures[first / kRowsPerTask] = std::move(e);
        return;
      }
    }
  });
  for (auto& f : failures) {
    if (f) return std::unexpected(std::move(*f));
  }
  return true;
}

std::int64_t mirror(std::int64_t c, std::int64_t n) {
  if (n < 2) return 0;
  const std::int64_t period = 2 * n - 2;
  std::int64_t g = c % period;
  if (g < 0) g += period;
  return g < n ? g : period - g;
}

const RawDevelopError kUnrepresentable = invalid_calibration("unrepresentable reconstructed component");

}  // namespace

float mirrored_sample(std::span<const float> plane, std::uint32_t width, std::uint32_t height, std::int64_t x,
                      std::int64_t y) {
  return plane[static_cast<std::size_t>(mirror(y, height) * width + mirror(x, width))];
}

GreenEstimate directional_green(std::span<const float> plane, std::uint32_t width, std::uint32_t height,
                                std::int64_t x, std::int64_t y, int sx, int sy) {
  auto s = [&](std::int64_t dx, std::int64_t dy) { return mirrored_sample(plane, width, height, x + dx, y + dy); };
  const float a = s(-sx, -sy);
  const float b = s(sx, sy);
  const float c = s(-2 * sx, -2 * sy);
  const float d = s(2 * sx, 2 * sy);
  const float h = s(0, 0);
  const double estimate =
      (double(a) + double(b)) / 2.0 + (double(h) - double(c) / 2.0 - double(d) / 2.0) / 2.0;
  const float gradient = 2.0f * std::fabs(h - c / 2.0f - d / 2.0f) + std::fabs(a - b);
  return {static_cast<float>(estimate), gradient};
}

Result<std::vector<float>> zeroed_plane(std::size_t count, std::uint64_t budget_figure) {
  return zeroed_f32_buffer(count, budget_figure, kDevelopBudget);
}

Result<DevelopedImage> demosaic_bayer(const CalibratedMosaic& mosaic, std::uint8_t demosaic,
                                      const CancelCheck& cancel) {
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
  const auto& p = mosaic.pattern;
  const std::array<std::uint8_t, 4> labels = {p[0], p[1], p[2], p[3]};
  static constexpr std::array<std::array<std::uint8_t, 4>, 4> kLattices = {
      {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}}};
  if (mosaic.kind != CfaKind::Bayer || std::find(kLattices.begin(), kLattices.end(), labels) == kLattices.end()) {
    return std::unexpected(unsupported_layout("expected an RGB Bayer lattice"));
  }
  const std::uint32_t w = mosaic.width;
  const std::uint32_t h = mosaic.height;
  if (w < 2 || w > 65535 || h < 2 || h > 65535) {
    return std::unexpected(invalid_calibration("Bayer dimensions outside the stage bounds"));
  }
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (mosaic.samples.size() != pixels || mosaic.clip.size() != pixels) {
    return std::unexpected(invalid_calibration("mosaic and flags must match dimensions"));
  }
  // Every non-zero quality selects the same directional path with one green plane.
  const std::uint64_t budget = pixels * (4 * std::uint64_t{demosaic != 0} + 17);
  if (budget > kDevelopBudget) return std::unexpected(budget_exceeded(budget, kDevelopBudget));
  for (std::size_t i = 0; i < pixels; i += 16'384) {
    if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
    const std::size_t end = std::min<std::size_t>(pixels, i + 16'384);
    for (std::size_t j = i; j < end; ++j) {
      if (!std::isfinite(mosaic.samples[j])) return std::unexpected(invalid_calibration("nonfinite sensor sample"));
    }
  }
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
  auto out = zeroed_plane(pixels * 3, budget);
  if (!out) return std::unexpected(out.error());

  const std::span<const float> m(mosaic.samples);
  auto label = [&](std::int64_t x, std::int64_t y) { return labels[(y & 1) * 2 + (x & 1)]; };
  auto ms = [&](std::int64_t x, std::int64_t y) { return double(mirrored_sample(m, w, h, x, y)); };
  float* o = out->data();

  auto finish = [&](std::uint32_t x, std::uint32_t y, const std::array<float, 3>& rgb) -> std::optional<RawDevelopError> {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(rgb[c])) return kUnrepresentable;
    }
    float* px = o + (std::uint64_t{y} * w + x) * 3;
    px[0] = rgb[0];
    px[1] = rgb[1];
    px[2] = rgb[2];
    return std::nullopt;
  };

  if (demosaic == 0) {
    auto row = [&](std::uint32_t y) -> std::optional<RawDevelopError> {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::int64_t xi = x, yi = y;
        const std::uint8_t k = label(xi, yi);
        std::array<float, 3> rgb{};
        const float own = m[std::uint64_t{y} * w + x];
        rgb[k] = own;
        if (k == 1) {
          const bool horizontal_red = label(xi + 1, yi) == 0;
          const double hpair = (ms(xi - 1, yi) + ms(xi + 1, yi)) / 2.0;
          const double vpair = (ms(xi, yi - 1) + ms(xi, yi + 1)) / 2.0;
          rgb[0] = static_cast<float>(horizontal_red ? hpair : vpair);
          rgb[2] = static_cast<float>(horizontal_red ? vpair : hpair);
        } else {
          const double cross = (ms(xi - 1, yi) + ms(xi + 1, yi) + ms(xi, yi - 1) + ms(xi, yi + 1)) * 0.25;
          const double diag = (ms(xi - 1, yi - 1) + ms(xi + 1, yi - 1) + ms(xi - 1, yi + 1) + ms(xi + 1, yi + 1)) / 4.0;
          rgb[1] = static_cast<float>(cross);
          rgb[2 - k] = static_cast<float>(diag);
        }
        if (auto e = finish(x, y, rgb)) return e;
      }
      return std::nullopt;
    };
    auto done = for_rows(h, cancel, row);
    if (!done) return std::unexpected(done.error());
  } else {
    auto green = zeroed_plane(pixels, budget);
    if (!green) return std::unexpected(green.error());
    float* g = green->data();
    auto green_row = [&](std::uint32_t y) -> std::optional<RawDevelopError> {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (label(x, y) == 1) {
          g[std::uint64_t{y} * w + x] = m[std::uint64_t{y} * w + x];
          continue;
        }
        const GreenEstimate hz = directional_green(m, w, h, x, y, 1, 0);
        const GreenEstimate vt = directional_green(m, w, h, x, y, 0, 1);
        if (!std::isfinite(hz.estimate) || !std::isfinite(hz.gradient) || !std::isfinite(vt.estimate) ||
            !std::isfinite(vt.gradient)) {
          return invalid_calibration("unrepresentable green candidate");
        }
        float value = 0.0f;
        if (hz.gradient < vt.gradient) {
          value = hz.estimate;
        } else if (vt.gradient < hz.gradient) {
          value = vt.estimate;
        } else {
          value = static_cast<float>(0.5 * double(hz.estimate) + 0.5 * double(vt.estimate));
        }
        g[std::uint64_t{y} * w + x] = value;
      }
      return std::nullopt;
    };
    auto greens = for_rows(h, cancel, green_row);
    if (!greens) return std::unexpected(greens.error());

    const std::span<const float> gp(*green);
    auto diff = [&](std::int64_t x, std::int64_t y) {
      return double(mirrored_sample(m, w, h, x, y)) - double(mirrored_sample(gp, w, h, x, y));
    };
    auto colour_row = [&](std::uint32_t y) -> std::optional<RawDevelopError> {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::int64_t xi = x, yi = y;
        const std::uint8_t k = label(xi, yi);
        const std::uint64_t i = std::uint64_t{y} * w + x;
        const double gv = g[i];
        std::array<float, 3> rgb{};
        rgb[1] = g[i];
        if (k == 1) {
          const bool horizontal_red = label(xi + 1, yi) == 0;
          const double hmean = (diff(xi - 1, yi) + diff(xi + 1, yi)) / 2.0;
          const double vmean = (diff(xi, yi - 1) + diff(xi, yi + 1)) / 2.0;
          rgb[0] = static_cast<float>(gv + (horizontal_red ? hmean : vmean));
          rgb[2] = static_cast<float>(gv + (horizontal_red ? vmean : hmean));
        } else {
          rgb[k] = m[i];
          const double dmean =
              (diff(xi - 1, yi - 1) + diff(xi + 1, yi - 1) + diff(xi - 1, yi + 1) + diff(xi + 1, yi + 1)) / 4.0;
          rgb[2 - k] = static_cast<float>(gv + dmean);
        }
        if (auto e = finish(x, y, rgb)) return e;
      }
      return std::nullopt;
    };
    auto colours = for_rows(h, cancel, colour_row);
    if (!colours) return std::unexpected(colours.error());
  }
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
  return DevelopedImage{std::move(*out), w, h};
}

Result<DevelopedImage> demosaic_xtrans(const CalibratedMosaic& mosaic, const CancelCheck& cancel) {
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
  if (mosaic.kind != CfaKind::XTrans) return std::unexpected(unsupported_layout("expected an X-Trans descriptor"));
  const auto& p = mosaic.pattern;
  for (int r = 0; r < 6; ++r) {
    bool green = false;
    for (int c = 0; c < 6; ++c) {
      if (p[r * 6 + c] > 2) return std::unexpected(invalid_calibration("CFA label outside RGB"));
      green = green || p[r * 6 + c] == 1;
    }
    if (!green) return std::unexpected(invalid_calibration("CFA row without green"));
  }
  std::array<bool, 3> seen{};
  for (auto l : p) seen[l] = true;
  bool columns_green = true;
  for (int c = 0; c < 6; ++c) {
    bool green = false;
    for (int r = 0; r < 6; ++r) green = green || p[r * 6 + c] == 1;
    columns_green = columns_green && green;
  }
  if (!seen[0] || !seen[1] || !seen[2] || !columns_green) {
    return std::unexpected(invalid_calibration("incomplete CFA colour support"));
  }
  const std::uint32_t w = mosaic.width;
  const std::uint32_t h = mosaic.height;
  if (w < 1 || w > 65535 || h < 1 || h > 65535) {
    return std::unexpected(invalid_calibration("X-Trans dimensions outside the stage bounds"));
  }
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (mosaic.samples.size() != pixels || mosaic.clip.size() != pixels) {
    return std::unexpected(invalid_calibration("mosaic and flags must match dimensions"));
  }
  const std::uint64_t figure = pixels * 21;
  if (pixels > 57'142'857) return std::unexpected(budget_exceeded(figure, kDevelopBudget));
  for (std::size_t i = 0; i < pixels; i += 4096) {
    if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
    const std::size_t end = std::min<std::size_t>(pixels, i + 4096);
    for (std::size_t j = i; j < end; ++j) {
      if (!std::isfinite(mosaic.samples[j])) return std::unexpected(invalid_calibration("nonfinite sensor sample"));
    }
  }
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
  auto out = zeroed_plane(pixels * 3, figure);
  if (!out) return std::unexpected(out.error());
  const float* m = mosaic.samples.data();
  float* o = out->data();

  auto row = [&](std::uint32_t y) -> std::optional<RawDevelopError> {
    const std::uint32_t y0 = y >= 6 ? y - 6 : 0;
    const std::uint32_t y1 = std::min(y + 6, h - 1);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t x0 = x >= 6 ? x - 6 : 0;
      const std::uint32_t x1 = std::min(x + 6, w - 1);
      std::array<std::int64_t, 3> weights{};
      std::array<double, 3> sums{};
      for (std::uint32_t v = y0; v <= y1; ++v) {
        const std::int64_t wy = 7 - std::abs(std::int64_t{v} - y);
        const std::uint8_t* labels = &p[(v % 6) * 6];
        const float* srow = m + std::uint64_t{v} * w;
        for (std::uint32_t u = x0; u <= x1; ++u) {
          const std::int64_t weight = wy * (7 - std::abs(std::int64_t{u} - x));
          const std::uint8_t l = labels[u % 6];
          weights[l] += weight;
          sums[l] += double(weight) * double(srow[u]);
        }
      }
      for (int c = 0; c < 3; ++c) {
        if (weights[c] == 0) return invalid_calibration("crop lacks local RGB support");
      }
      const std::uint8_t own = p[(y % 6) * 6 + x % 6];
      const double s = m[std::uint64_t{y} * w + x];
      std::array<double, 3> mean{};
      for (int c = 0; c < 3; ++c) mean[c] = sums[c] / double(weights[c]);
      float* px = o + (std::uint64_t{y} * w + x) * 3;
      for (int c = 0; c < 3; ++c) {
        const float value = c == own ? static_cast<float>(s) : static_cast<float>(mean[c] - mean[own] + s);
        if (!std::isfinite(value)) return kUnrepresentable;
        px[c] = value;
      }
    }
    return std::nullopt;
  };
  auto done = for_rows(h, cancel, row);
  if (!done) return std::unexpected(done.error());
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
  return DevelopedImage{std::move(*out), w, h};
}

}  // namespace orvo::engine::raw_develop
