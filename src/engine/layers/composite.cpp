#include "engine/layers/composite.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "engine/layers/blend.h"
#include "engine/layers/depth.h"
#include "engine/render_contract/develop.h"

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;
constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;

EngineError invalid(std::string text) { return EngineError::invalid_parameter(std::move(text)); }

std::atomic<int> g_trace_override{-1};

std::uint32_t sat_add_u32(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

// The depth of a window read, or the refusal every depth shares.
std::expected<SampleDepth, EngineError> read_depth(const std::vector<std::byte>& bytes,
                                                   WindowRect w) {
  if (auto d = depth_from_length(bytes.size(), w.width, w.height)) return *d;
  return std::unexpected(invalid("source RGBA8 length differs from requested tile"));
}

const RenderContractParams& develop_params(const RenderContractParams& p, SampleDepth depth,
                                           std::optional<RenderContractParams>& copy) {
  if (depth != SampleDepth::F32) return p;
  copy = p;
  copy->float_source = true;
  return *copy;
}

// One trace line per composited layer pass, written when the pass ends.
class LayerTrace {
  using Clock = std::chrono::steady_clock;

 public:
  LayerTrace(bool on, const Layer& layer, WindowRect window) : layer_(layer), window_(window) {
    if (on) start_ = Clock::now();
  }
  ~LayerTrace() {
    if (!start_) return;
    const auto now = Clock::now();
    auto ms = [](Clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    const double source = source_done_ ? ms(*source_done_ - *start_) : 0.0;
    const double blend = source_done_ ? ms(now - *source_done_) : 0.0;
    const std::string line = fmt::format(
        "XFAST_LAYER id={} blend={} x={} y={} width={} height={} source_tone_ms={:.3f} "
        "blend_ms={:.3f} "
        "total_ms={:.3f}\n",
        layer_.id, blend_mode_enumerator_name(layer_.blend), window_.x, window_.y, window_.width,
        window_.height, source, blend, ms(now - *start_));
    std::fputs(line.c_str(), stderr);
  }
  void source_done() {
    if (start_) source_done_ = Clock::now();
  }

 private:
  const Layer& layer_;
  WindowRect window_;
  std::optional<Clock::time_point> start_;
  std::optional<Clock::time_point> source_done_;
};

std::expected<void, EngineError> composite_plain(std::span<float> acc, const Layer& l,
                                                 const LayerWindowReader& reader, WindowRect window,
                                                 const LayerRenderContract& contract,
                                                 LayerTrace& trace) {
  const std::int64_t lx = l.offset[0], ly = l.offset[1];
  const std::int64_t x0 = std::max<std::int64_t>(window.x, lx);
  const std::int64_t x1 =
      std::min<std::int64_t>(std::int64_t{window.x} + window.width, lx + l.size[0]);
  const std::int64_t y0 = std::max<std::int64_t>(window.y, ly);
  const std::int64_t y1 =
      std::min<std::int64_t>(std::int64_t{window.y} + window.height, ly + l.size[1]);
  if (x1 <= x0 || y1 <= y0) return {};
  const WindowRect src{static_cast<std::uint32_t>(x0 - lx), static_cast<std::uint32_t>(y0 - ly),
                       static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
  auto tile = prepare_layer_source_tile(l, src, reader, contract);
  if (!tile) return std::unexpected(tile.error());
  trace.source_done();
  const auto code = blend_mode_code(l.blend);
  const bool exact_order = code >= 12;
  for (std::uint32_t r = 0; r < src.height; ++r) {
    for (std::uint32_t c = 0; c < src.width; ++c) {
      float m = 1.0f;
      if (l.mask) {
        const std::size_t mi = (std::size_t{src.y} + r) * l.size[0] + src.x + c;
        m = static_cast<float>((*l.mask)[mi]) / 255.0f;
      }
      const std::size_t di = ((static_cast<std::size_t>(y0 - window.y) + r) * window.width +
                              static_cast<std::size_t>(x0 - window.x) + c) *
                             4;
      const std::size_t si = (std::size_t{r} * src.width + c) * 4;
      std::array<float, 4> s{(*tile)[si], (*tile)[si + 1], (*tile)[si + 2], (*tile)[si + 3]};
      std::span<float, 4> dst(acc.data() + di, 4);
      if (exact_order) {
        s[3] = blend_detail::clamp01(s[3]) * l.opacity;
        blend_pixel(dst, s, l.blend, m);
      } else {
        blend_pixel(dst, s, l.blend, m * l.opacity);
      }
    }
  }
  return {};
}

std::expected<void, EngineError> composite_effects(std::span<float> acc, const Layer& l,
                                                   const LayerWindowReader& reader,
                                                   WindowRect window,
                                                   const LayerRenderContract& contract) {
  const auto fp = contract.raster_effects_footprint(l.size[0], l.size[1], l.offset[0], l.offset[1],
                                                    l.display_effects, window);
  if (!fp) return std::unexpected(fp.error());
  std::optional<std::vector<float>> tile;
  if (fp->intersects) {
    auto t = prepare_layer_source_tile(l, fp->layer_rect, reader, contract);
    if (!t) return std::unexpected(t.error());
    tile = std::move(*t);
  }
  const std::uint64_t n = std::uint64_t{fp->width} * fp->height;
  if (n > kMaxPixels) return std::unexpected(invalid("tile size overflow"));
  std::vector<float> region(static_cast<std::size_t>(n) * 4, 0.0f);
  if (tile) {
    const std::int64_t dx = std::int64_t{fp->layer_rect.x} - fp->x;
    const std::int64_t dy = std::int64_t{fp->layer_rect.y} - fp->y;
    if (dx < 0) return std::unexpected(invalid("effect input x"));
    if (dy < 0) return std::unexpected(invalid("effect input y"));
    const WindowRect s = fp->layer_rect;
    for (std::uint32_t r = 0; r < s.height; ++r) {
      for (std::uint32_t c = 0; c < s.width; ++c) {
        const std::size_t si = (std::size_t{r} * s.width + c) * 4;
        float a = (*tile)[si + 3];
        if (l.mask) {
          const std::size_t mi = (std::size_t{s.y} + r) * l.size[0] + s.x + c;
          a = (static_cast<float>((*l.mask)[mi]) / 255.0f) * a;
        }
        const std::uint64_t row = static_cast<std::uint64_t>(dy) + r;
        const std::uint64_t col = static_cast<std::uint64_t>(dx) + c;
        if (row >= fp->height || col >= fp->width) continue;
        float* d = region.data() + (row * fp->width + col) * 4;
        if (a > 0.0f) {
          d[0] = (*tile)[si] * a;
          d[1] = (*tile)[si + 1] * a;
          d[2] = (*tile)[si + 2] * a;
        }
        d[3] = a;
      }
    }
  }
  const auto drawn = contract.apply_raster_display_effects(region, l.display_effects, *fp);
  if (!drawn) return std::unexpected(drawn.error());
  const std::size_t count = std::min(drawn->size() / 4, acc.size() / 4);
  for (std::size_t i = 0; i < count; ++i) {
    const float* p = drawn->data() + 4 * i;
    std::array<float, 4> s{0, 0, 0, 0};
    if (p[3] > 0.0f) s = {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
    blend_pixel(std::span<float, 4>(acc.data() + 4 * i, 4), s, l.blend, l.opacity);
  }
  return {};
}

}  // namespace

// --- Readers ------------------------------------------------------------------------------

LayerWindowReader stored_window_reader(const LayeredDocument& document, const LayerTileMap& tiles) {
  return
      [&document, &tiles](std::uint64_t id, WindowRect w) -> std::optional<std::vector<std::byte>> {
        auto r = document.stored_layer_window(id, tiles, w);
        if (!r || r->empty()) return std::nullopt;
        return std::move(*r);
      };
}

LayerWindowReader float_reporting_reader(LayerWindowReader inner,
                                         const std::atomic<bool>& float_wanted,
                                         std::atomic<bool>& float_seen) {
  return [inner = std::move(inner), &float_wanted, &float_seen](std::uint64_t id, WindowRect w) {
    auto r = inner(id, w);
    if (r && float_wanted.load() && r->size() == std::uint64_t{w.width} * w.height * 16)
      float_seen.store(true);
    return r;
  };
}

LayerWindowReader depth_tracking_reader(LayerWindowReader inner, std::atomic<bool>& deep,
                                        std::atomic<bool>& is_float) {
  return [inner = std::move(inner), &deep, &is_float](std::uint64_t id, WindowRect w) {
    auto r = inner(id, w);
    if (r) {
      const std::uint64_t n = std::uint64_t{w.width} * w.height;
      if (r->size() > 4 * n) deep.store(true);
      if (r->size() == 16 * n) is_float.store(true);
    }
    return r;
  };
}

// --- Render contract ------------------------------------------------------------------------

const LayerRenderContract& LayerRenderContract::cpu() {
  static const LayerRenderContract contract{
      .develop_source_halo = &render_contract::develop_source_halo,
      .develop_tile_halo = &render_contract::develop_tile_halo,
      .distortion_source_window = [](PixelWindow, std::uint32_t, std::uint32_t, float distortion,
                                     std::uint32_t) -> std::expected<PixelWindow, std::string> {
        if (!std::isfinite(distortion) || std::fabs(distortion) > 100.0f) {
          return std::unexpected("invalid distortion geometry or strength");
        }
        return std::unexpected("distortion requires image-space resampling and is not implemented");
      },
      .prepare_adjustment_layer_render = &render_contract::prepare_adjustment_layer_render,
      .apply_psd_curves_to_pixel = [](const PsdCurvesWire&, std::array<float, 4>, float, float,
                                      bool) -> std::expected<std::array<float, 4>, EngineError> {
        return std::unexpected(
            EngineError::unsupported_operation("PSD curves layers are not rendered yet"));
      },
      .raster_effects_footprint = [](std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                                     const RasterDisplayEffects&,
                                     WindowRect) -> std::expected<EffectsFootprint, EngineError> {
        return std::unexpected(
            EngineError::unsupported_operation("layer display effects are not rendered yet"));
      },
      .apply_raster_display_effects =
          [](std::span<const float>, const RasterDisplayEffects&,
             const EffectsFootprint&) -> std::expected<std::vector<float>, EngineError> {
        return std::unexpected(
            EngineError::unsupported_operation("layer display effects are not rendered yet"));
      },
  };
  return contract;
}

// --- Source tiles ------------------------------------------------------------------------------

std::vector<float> samples_to_f32(std::span<const std::byte> samples, SampleDepth depth) {
  assert(depth != SampleDepth::F32 && "samples_to_f32 takes integer samples only");
  std::vector<float> out;
  if (depth == SampleDepth::U8) {
    out.reserve(samples.size());
    for (const std::byte b : samples)
      out.push_back(static_cast<float>(std::to_integer<std::uint32_t>(b)) / 255.0f);
  } else if (depth == SampleDepth::U16) {
    const std::size_t n = samples.size() / 2;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(static_cast<float>(read_integer_sample(samples.data(), depth, i)) / 65535.0f);
    }
  }
  return out;
}

std::expected<std::vector<float>, EngineError> prepare_layer_source_tile(
    const Layer& layer, WindowRect tile, const LayerWindowReader& reader,
    const LayerRenderContract& contract) {
  const RenderContractParams& p = layer.tone;
  const std::uint32_t width = layer.size[0], height = layer.size[1];
  const auto halo = contract.develop_source_halo(p, width, height, width, height);
  if (!halo) return std::unexpected(EngineError::unsupported_operation(halo.error()));
  const std::uint32_t h = *halo;
  const PixelWindow out_tile{tile.x, tile.y, tile.width, tile.height};
  const float d = p.develop.distortion;
  std::optional<RenderContractParams> copy;

  if (d == 0.0f) {
    const std::uint32_t x0 = tile.x > h ? tile.x - h : 0;
    const std::uint32_t y0 = tile.y > h ? tile.y - h : 0;
    const std::uint32_t x1 =
        std::max(x0, std::min(width, sat_add_u32(tile.x, std::uint64_t{tile.width} + h)));
    const std::uint32_t y1 =
        std::max(y0, std::min(height, sat_add_u32(tile.y, std::uint64_t{tile.height} + h)));
    const WindowRect read{x0, y0, x1 - x0, y1 - y0};
    auto bytes = reader(layer.source_asset_id, read);
    if (!bytes) return std::unexpected(EngineError::source_missing());
    const auto depth = read_depth(*bytes, read);
    if (!depth) return std::unexpected(depth.error());
    const std::uint64_t pw = std::uint64_t{tile.width} + 2 * std::uint64_t{h};
    const std::uint64_t ph = std::uint64_t{tile.height} + 2 * std::uint64_t{h};
    if (pw > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(invalid("develop width overflow"));
    if (ph > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(invalid("develop height overflow"));
    if (*depth != SampleDepth::F32 && p == RenderContractParams{}) {
      if (auto bad = contract.develop_tile_halo(tile.width, tile.height, tile.x, tile.y, width,
                                                height, p)) {
        return std::unexpected(invalid(*bad));
      }
      return samples_to_f32(*bytes, *depth);
    }
    if (pw * ph > kMaxPixels) return std::unexpected(invalid("tile size overflow"));
    std::vector<float> padded;
    padded.reserve(static_cast<std::size_t>(pw * ph * 4));
    const std::int64_t last_x = std::int64_t{width} - 1, last_y = std::int64_t{height} - 1;
    for (std::uint64_t r = 0; r < ph; ++r) {
      const std::int64_t sy = std::clamp<std::int64_t>(
          std::int64_t{tile.y} - h + static_cast<std::int64_t>(r), 0, last_y);
      for (std::uint64_t c = 0; c < pw; ++c) {
        const std::int64_t sx = std::clamp<std::int64_t>(
            std::int64_t{tile.x} - h + static_cast<std::int64_t>(c), 0, last_x);
        const std::size_t at = static_cast<std::size_t>((sy - y0) * read.width + (sx - x0));
        const auto px = load_rgba_pixel(*depth, bytes->data(), at);
        padded.insert(padded.end(), px.begin(), px.end());
      }
    }
    bytes.reset();
    return contract.prepare_adjustment_layer_render(padded, std::nullopt, out_tile, width, height,
                                                    develop_params(p, *depth, copy));
  }

  const auto window = contract.distortion_source_window(out_tile, width, height, d, h);
  if (!window) return std::unexpected(EngineError::unsupported_operation(window.error()));
  const WindowRect read{window->x, window->y, window->width, window->height};
  auto bytes = reader(layer.source_asset_id, read);
  if (!bytes) return std::unexpected(EngineError::source_missing());
  const auto depth = read_depth(*bytes, read);
  if (!depth) return std::unexpected(depth.error());
  const std::size_t n = std::size_t{read.width} * read.height;
  std::vector<float> samples;
  samples.reserve(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const auto px = load_rgba_pixel(*depth, bytes->data(), i);
    samples.insert(samples.end(), px.begin(), px.end());
  }
  bytes.reset();
  return contract.prepare_adjustment_layer_render(samples, *window, out_tile, width, height,
                                                  develop_params(p, *depth, copy));
}

// --- Layer runs ---------------------------------------------------------------------------------

bool has_active_display_effects(const RasterDisplayEffects& e) {
  return (e.shadow && e.shadow->color_rgba[3] > 0.0f) ||
         (e.outline && e.outline->width > 0.0f && e.outline->color_rgba[3] > 0.0f);
}

bool composite_trace_enabled() {
  const int forced = g_trace_override.load();
  if (forced >= 0) return forced != 0;
  static std::once_flag once;
  static bool enabled = false;
  std::call_once(once, [] { enabled = std::getenv("ORVO_XFAST_PHASES") != nullptr; });
  return enabled;
}

namespace detail {
void force_composite_trace(std::optional<bool> on) {
  g_trace_override.store(on ? (*on ? 1 : 0) : -1);
}
}  // namespace detail

std::expected<void, EngineError> composite_layer_tile(std::span<float> accumulator,
                                                      std::span<const Layer> layers,
                                                      const LayerWindowReader& reader,
                                                      WindowRect window,
                                                      const LayerRenderContract& contract) {
  const std::uint64_t n = std::uint64_t{window.width} * window.height;
  if (n > kMaxPixels) return std::unexpected(invalid("tile size overflow"));
  if (accumulator.size() != n * 4)
    return std::unexpected(invalid("accumulator size differs from window"));
  const bool trace = composite_trace_enabled();
  for (const Layer& l : layers) {
    if (!l.visible || !(l.opacity > 0.0f)) continue;
    if (l.psd_curves) {
      for (std::size_t i = 0; i + 4 <= accumulator.size(); i += 4) {
        const std::array<float, 4> px{accumulator[i], accumulator[i + 1], accumulator[i + 2],
                                      accumulator[i + 3]};
        const auto r = contract.apply_psd_curves_to_pixel(*l.psd_curves, px, l.opacity, 1.0f, true);
        if (!r) return std::unexpected(r.error());
        std::copy(r->begin(), r->end(), accumulator.begin() + static_cast<std::ptrdiff_t>(i));
      }
      continue;
    }
    LayerTrace line(trace, l, window);
    const auto done = has_active_display_effects(l.display_effects)
                          ? composite_effects(accumulator, l, reader, window, contract)
                          : composite_plain(accumulator, l, reader, window, contract, line);
    if (!done) return done;
  }
  return {};
}

}  // namespace orvo::engine::layers
