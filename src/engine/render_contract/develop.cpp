#include "engine/render_contract/develop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/numeric.h"
#include "engine/render_contract/extreme_tone_guard.h"
#include "engine/render_contract/lighting.h"
#include "engine/render_contract/local_mask_pixel.h"
#include "engine/render_contract/params_validation.h"

namespace orvo::engine::render_contract {

namespace {

constexpr const char* kBasicValues =
    "basic brightness, contrast and saturation must be finite within -1..1";
constexpr const char* kBasicBlur = "basic blur must be finite within 0..1";
constexpr const char* kHazeInvalid = "hazeDetail.invalidValue";
constexpr const char* kHazeImage = "hazeDetail.invalidImage";
constexpr const char* kHazeTooLarge = "hazeDetail.tooLarge";
constexpr const char* kCancelled = "lensBlur.cancelled";
constexpr const char* kNonfiniteAberration = "nonfinite chromatic aberration";
constexpr const char* kInvalidImageSize = "invalid develop image size";
constexpr const char* kHaloCap = "develop source halo exceeds supported cap";
constexpr const char* kWidthOverflow = "develop width overflow";
constexpr const char* kHeightOverflow = "develop height overflow";
constexpr const char* kLengthMismatch = "develop input/halo length mismatch";
constexpr const char* kInvalidGeometry = "invalid develop geometry";
constexpr const char* kTapsNotCovered =
    "develop source window does not cover required sampling taps";
constexpr const char* kInvalidMasks = "invalid local masks";
constexpr const char* kDistortion =
    "distortion requires image-space resampling and is not implemented";
constexpr const char* kRasterMasks = "raster local masks require registered resources";

bool finite_within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

DevelopFailure failure(std::string text) { return {std::move(text), false}; }
DevelopFailure missing(std::string text) { return {std::move(text), true}; }

std::optional<std::string> basic_checks(const BasicFilterParams& b) {
  if (auto t = validate_basic(b)) return std::string(*t);
  return std::nullopt;
}

std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint32_t>::max() : r;
}

// Displacement of the chromatic-aberration taps at position k of an axis of
// s pixels.
float aberration_displacement(std::int64_t k, std::uint32_t s, float c) {
  const float t = (2.0f * (static_cast<float>(k) + 0.5f)) / static_cast<float>(s) - 1.0f;
  return ((t * c) * 0.00008f) * static_cast<float>(s);
}

bool lighting_wanted(const RenderContractParams& p) { return p.lighting && is_active(*p.lighting); }

bool lens_blur_wanted(const RenderContractParams& p) {
  return p.lens_blur && p.lens_blur->enabled && p.lens_blur->amount > 0.0f;
}

bool has_active_postpass(const RenderContractParams& p) {
  return lighting_wanted(p) || lens_blur_wanted(p);
}

bool poll(const CancelCheck& cancelled) { return cancelled && cancelled(); }

}  // namespace

// --- Planning -------------------------------------------------------------------------

std::optional<std::string> validate_develop_blocks(const RenderContractParams& p) {
  if (p.mono_mix) {
    if (auto key = validate_mono_mix(*p.mono_mix)) return std::string(*key);
  }
  if (p.lighting) {
    if (auto key = validate_lighting(*p.lighting)) return std::string(*key);
  }
  if (p.lens_blur) {
    if (auto key = validate_lens_blur_settings(*p.lens_blur)) return std::string(*key);
  }
  if (!validate_lens_blur(p)) return std::string("lensBlur.focusMissing");
  return std::nullopt;
}

std::expected<std::uint32_t, std::string> haze_statistics_halo(float dehaze, float clarity,
                                                               float texture, std::uint32_t width,
                                                               std::uint32_t height) {
  for (float v : {dehaze, clarity, texture}) {
    if (!finite_within(v, -100, 100)) return std::unexpected(kHazeInvalid);
  }
  if (dehaze == 0.0f && clarity == 0.0f && texture == 0.0f) return 0u;
  if (width == 0 || height == 0 || width > 32768 || height > 32768 ||
      std::uint64_t{width} * height > 150'000'000) {
    return std::unexpected(kHazeImage);
  }
  const double m = std::min(width, height);
  const double r = dehaze == 0.0f && clarity == 0.0f ? std::floor(0.0005 * m + 0.5)
                                                     : std::floor(0.005 * m + 0.5);
  return std::max<std::uint32_t>(1, core::saturating_cast<std::uint32_t>(r));
}

DetailNeeds local_masks_need_detail(std::span<const LocalMask> masks) {
  DetailNeeds needs;
  for (const LocalMask& m : masks) {
    if (!m.enabled || !m.local_adjust_v1) continue;
    const float amount = m.local_adjust_v1->amount / 100.0f;
    needs.clarity = needs.clarity || amount * m.local_adjust_v1->clarity != 0.0f;
    needs.texture = needs.texture || amount * m.local_adjust_v1->texture != 0.0f;
  }
  return needs;
}

BlurKernel blur_kernel(float blur, std::uint32_t width, std::uint32_t height) {
  if (!(blur > 0.0f)) return {};
  const float sigma = std::fmin((blur * static_cast<float>(std::min(width, height))) * 0.05f, 4.0f);
  const std::uint32_t r = core::saturating_cast<std::uint32_t>(std::ceil(2.0f * sigma));
  return {sigma, std::min<std::uint32_t>(r, 8)};
}

std::expected<std::uint32_t, std::string> postpass_halo(const RenderContractParams& p,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t, std::uint32_t) {
  std::uint32_t halo = 0;
  if (p.lighting && p.lighting->enabled && lighting_wanted(p)) {
    auto prepared = prepare_lighting(*p.lighting, width, height);
    if (!prepared) return std::unexpected(std::string(prepared.error()));
    halo = prepared->halo();
  }
  if (lens_blur_wanted(p)) return std::unexpected("lens blur preparation unavailable");
  return halo;
}

std::expected<std::uint32_t, std::string> develop_source_halo(const RenderContractParams& p,
                                                              std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint32_t reference_width,
                                                              std::uint32_t reference_height) {
  if (auto t = validate_develop_blocks(p)) return std::unexpected(*t);
  if (auto t = basic_checks(p.basic)) return std::unexpected(*t);
  const DevelopParams& d = p.develop;
  for (float v : {d.dehaze, d.clarity, d.texture}) {
    if (!finite_within(v, -100, 100)) return std::unexpected(kHazeInvalid);
  }
  const std::uint32_t n = d.sharpen != 0.0f || d.noise_reduction != 0.0f ? 1 : 0;
  const bool haze = d.dehaze != 0.0f || d.clarity != 0.0f || d.texture != 0.0f;
  std::uint32_t halo = 0;
  if (n != 0 || d.chromatic_aberration != 0.0f || haze || p.basic.blur > 0.0f) {
    const float c = d.chromatic_aberration;
    if (!std::isfinite(c)) return std::unexpected(kNonfiniteAberration);
    if (width == 0 || height == 0 || width > kMaxDevelopSide || height > kMaxDevelopSide) {
      return std::unexpected(kInvalidImageSize);
    }
    std::uint32_t a = 0;
    if (c != 0.0f) {
      float most = 0.0f;
      for (std::uint32_t s : {width, height}) {
        for (std::int64_t k : {std::int64_t{0}, std::int64_t{s} - 1}) {
          most = std::fmax(most, std::fabs(aberration_displacement(k, s, c)));
        }
      }
      a = add_sat(core::saturating_cast<std::uint32_t>(std::ceil(most)), 1);
    }
    const std::uint32_t r = blur_kernel(p.basic.blur, width, height).radius;
    halo = std::max<std::uint32_t>(12, add_sat(add_sat(a, n), r));
    if (haze) {
      auto s = haze_statistics_halo(d.dehaze, d.clarity, d.texture, width, height);
      if (!s) return std::unexpected(s.error());
      std::uint32_t sum = 0;
      if (__builtin_add_overflow(a, n, &sum) || __builtin_add_overflow(sum, *s, &sum) ||
          __builtin_add_overflow(sum, r, &sum)) {
        return std::unexpected(kHazeTooLarge);
      }
      halo = std::max(halo, sum);
    }
    if (halo > kMaxDevelopHalo) return std::unexpected(kHaloCap);
  }
  const DetailNeeds detail = local_masks_need_detail(p.local_masks);
  std::uint32_t local = 0;
  if (detail.clarity || detail.texture) {
    if (width == 0 || height == 0 || width > 32768 || height > 32768 ||
        std::uint64_t{width} * height > 150'000'000) {
      return std::unexpected(kHazeImage);
    }
    const double m = std::min(width, height);
    const double l = detail.clarity ? std::floor(0.005 * m + 0.5) : std::floor(0.0005 * m + 0.5);
    local = std::max<std::uint32_t>(1, core::saturating_cast<std::uint32_t>(l));
  }
  if (__builtin_add_overflow(halo, local, &halo)) return std::unexpected(kWidthOverflow);
  auto post = postpass_halo(p, width, height, reference_width, reference_height);
  if (!post) return std::unexpected(post.error());
  if (__builtin_add_overflow(halo, *post, &halo)) return std::unexpected(kWidthOverflow);
  return halo;
}

bool develop_tile_covered(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                          std::uint32_t width, std::uint32_t height, const RenderContractParams& p,
                          std::uint32_t m) {
  const std::uint32_t s =
      haze_statistics_halo(p.develop.dehaze, p.develop.clarity, p.develop.texture, width, height)
          .value_or(0);
  const float c = p.develop.chromatic_aberration;
  const std::int64_t reach = std::int64_t{blur_kernel(p.basic.blur, width, height).radius} + s;
  const bool neighbours = p.develop.sharpen != 0.0f || p.develop.noise_reduction != 0.0f;
  auto axis = [&](std::int64_t start, std::int64_t size, std::uint32_t extent) {
    const std::int64_t last = std::int64_t{extent} - 1;
    const std::int64_t lo = std::clamp<std::int64_t>(start - reach, 0, last);
    const std::int64_t hi = std::clamp<std::int64_t>(start + size + reach - 1, 0, last);
    const std::int64_t src_lo = std::max<std::int64_t>(start - m, 0);
    const std::int64_t src_hi = std::min<std::int64_t>(start + size + m - 1, last);
    std::int64_t t_lo = lo, t_hi = hi;
    if (neighbours) {
      t_lo = std::max<std::int64_t>(lo - 1, 0);
      t_hi = std::min<std::int64_t>(hi + 1, last);
    }
    if (c != 0.0f) {
      for (std::int64_t k : {lo, hi}) {
        const float d = aberration_displacement(k, extent, c);
        for (float pos : {static_cast<float>(k) - d, static_cast<float>(k) + d}) {
          const float clamped = std::clamp(pos, 0.0f, static_cast<float>(last));
          const std::int64_t f = core::saturating_cast<std::int64_t>(std::floor(clamped));
          t_lo = std::min(t_lo, f);
          t_hi = std::max(t_hi, std::min(f + 1, last));
        }
      }
    }
    return t_lo >= src_lo && t_hi <= src_hi;
  };
  return axis(x, w, width) && axis(y, h, height);
}

std::optional<std::string> develop_tile_halo(std::uint32_t w, std::uint32_t h, std::uint32_t x,
                                             std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, const RenderContractParams& p) {
  if (auto t = validate_develop_blocks(p)) return t;
  if (auto t = basic_checks(p.basic)) return t;
  if (width > kMaxDevelopSide || height > kMaxDevelopSide || w == 0 || h == 0 || width == 0 ||
      height == 0 || std::uint64_t{x} + w > width || std::uint64_t{y} + h > height) {
    return std::string(kInvalidGeometry);
  }
  const float c = p.develop.chromatic_aberration;
  if (!std::isfinite(c)) return std::string(kNonfiniteAberration);
  auto m = develop_source_halo(p, width, height, width, height);
  if (!m) return m.error();
  if (auto s = haze_statistics_halo(p.develop.dehaze, p.develop.clarity, p.develop.texture, width,
                                    height);
      !s) {
    return s.error();
  }
  if (!develop_tile_covered(w, h, x, y, width, height, p, *m)) return std::string(kTapsNotCovered);
  return std::nullopt;
}

// --- Taps -----------------------------------------------------------------------------

Rgba fetch_develop_source(const DevelopTapContext& ctx, std::int64_t x, std::int64_t y) {
  const std::int64_t cx = std::clamp<std::int64_t>(x, 0, std::int64_t{ctx.image_width} - 1);
  const std::int64_t cy = std::clamp<std::int64_t>(y, 0, std::int64_t{ctx.image_height} - 1);
  const std::int64_t m = ctx.halo;
  const std::int64_t stride = std::int64_t{ctx.window.width} + 2 * m;
  const std::size_t i =
      static_cast<std::size_t>(((m + cy - ctx.window.y) * stride + (cx + m - ctx.window.x)) * 4);
  return {ctx.source[i], ctx.source[i + 1], ctx.source[i + 2], ctx.source[i + 3]};
}

Rgba sample_develop_source(const DevelopTapContext& ctx, float x, float y) {
  const float px = std::clamp(x, 0.0f, static_cast<float>(ctx.image_width - 1));
  const float py = std::clamp(y, 0.0f, static_cast<float>(ctx.image_height - 1));
  const float fx = std::floor(px);
  const float fy = std::floor(py);
  const std::int64_t ix = core::saturating_cast<std::int64_t>(fx);
  const std::int64_t iy = core::saturating_cast<std::int64_t>(fy);
  const float tx = px - fx;
  const float ty = py - fy;
  const Rgba a = fetch_develop_source(ctx, ix, iy);
  const Rgba b = fetch_develop_source(ctx, ix + 1, iy);
  const Rgba c = fetch_develop_source(ctx, ix, iy + 1);
  const Rgba d = fetch_develop_source(ctx, ix + 1, iy + 1);
  Rgba out{};
  for (std::size_t k = 0; k < 4; ++k) {
    const float top = a[k] + (b[k] - a[k]) * tx;
    const float bottom = c[k] + (d[k] - c[k]) * tx;
    out[k] = top + (bottom - top) * ty;
  }
  return out;
}

Rgba develop_preblur_at(const DevelopTapContext& ctx, std::int64_t x, std::int64_t y) {
  const RenderContractParams& p = *ctx.params;
  const std::int64_t cx = std::clamp<std::int64_t>(x, 0, std::int64_t{ctx.image_width} - 1);
  const std::int64_t cy = std::clamp<std::int64_t>(y, 0, std::int64_t{ctx.image_height} - 1);
  const Rgba centre = fetch_develop_source(ctx, cx, cy);
  Rgb rgb{centre[0], centre[1], centre[2]};
  const float alpha = centre[3];
  const float ox = optical_coordinate(static_cast<std::uint32_t>(cx), ctx.image_width);
  const float oy = optical_coordinate(static_cast<std::uint32_t>(cy), ctx.image_height);

  const float c = p.develop.chromatic_aberration;
  if (c != 0.0f) {
    const float dx = ((ox * c) * 0.00008f) * static_cast<float>(ctx.image_width);
    const float dy = ((oy * c) * 0.00008f) * static_cast<float>(ctx.image_height);
    const float fx = static_cast<float>(cx);
    const float fy = static_cast<float>(cy);
    rgb[0] = sample_develop_source(ctx, fx + dx, fy + dy)[0];
    rgb[2] = sample_develop_source(ctx, fx - dx, fy - dy)[2];
  }

  const float s = p.develop.sharpen;
  const float q = p.develop.noise_reduction;
  if (s != 0.0f || q != 0.0f) {
    const Rgba right = fetch_develop_source(ctx, cx + 1, cy);
    const Rgba left = fetch_develop_source(ctx, cx - 1, cy);
    const Rgba below = fetch_develop_source(ctx, cx, cy + 1);
    const Rgba above = fetch_develop_source(ctx, cx, cy - 1);
    const float qf = std::clamp(q / 100.0f, 0.0f, 1.0f);
    const float sf = std::clamp(s / 100.0f, 0.0f, 1.0f);
    for (std::size_t k = 0; k < 3; ++k) {
      const float mean = (((right[k] + left[k]) + below[k]) + above[k]) * 0.25f;
      const float v = rgb[k];
      rgb[k] = (v + qf * (mean - v)) + (sf * (v - mean)) * 1.5f;
    }
  }

  const ToneResult toned = tone_pixel_cpu({rgb[0], rgb[1], rgb[2], alpha}, *ctx.tone);
  rgb = toned.rgb;
  if (p.develop.vignette != 0.0f || p.develop.grain > 0.0f) {
    apply_vignette_grain(rgb, ox, oy, static_cast<std::uint32_t>(cx),
                         static_cast<std::uint32_t>(cy), p.develop.vignette, p.develop.grain);
  }
  return apply_basic_adjustments({rgb[0], rgb[1], rgb[2], toned.alpha}, p.basic, toned.toe_floor);
}

DevelopTapCache::DevelopTapCache() { entries_.fill(Entry{}); }

Rgba DevelopTapCache::get(std::int64_t x, std::int64_t y, const DevelopTapContext& ctx) {
  const std::int32_t cx =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(x, 0, std::int64_t{ctx.image_width} - 1));
  const std::int32_t cy =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(y, 0, std::int64_t{ctx.image_height} - 1));
  Entry& e = entries_[static_cast<std::size_t>(cx % 17 + 17 * (cy % 17))];
  if (e.x != cx || e.y != cy) {
    e.value = develop_preblur_at(ctx, cx, cy);
    e.x = cx;
    e.y = cy;
  }
  return e.value;
}

// --- Window develops ------------------------------------------------------------------

namespace {

std::optional<DevelopFailure> mask_checks(const RenderContractParams& p) {
  if (!validate_local_masks(p.local_masks)) return failure(kInvalidMasks);
  for (const LocalMask& m : p.local_masks) {
    if (requires_raster_resources(m)) return failure(kRasterMasks);
  }
  return std::nullopt;
}

}  // namespace

DevelopResult<std::vector<float>> develop_window_direct(std::span<const float> source,
                                                        PixelWindow window, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const RenderContractParams& p,
                                                        const CancelCheck& cancelled) {
  if (poll(cancelled)) return std::unexpected(failure(kCancelled));
  if (auto t = validate_develop_blocks(p)) return std::unexpected(failure(*t));
  if (auto t = basic_checks(p.basic)) return std::unexpected(failure(*t));
  if (auto f = mask_checks(p)) return std::unexpected(*f);
  if (p.develop.distortion != 0.0f) return std::unexpected(failure(kDistortion));
  if (auto t =
          develop_tile_halo(window.width, window.height, window.x, window.y, width, height, p)) {
    return std::unexpected(failure(*t));
  }
  const auto m = develop_source_halo(p, width, height, width, height);
  if (!m) return std::unexpected(failure(m.error()));
  const std::uint64_t gw = std::uint64_t{window.width} + 2ull * *m;
  const std::uint64_t gh = std::uint64_t{window.height} + 2ull * *m;
  if (gw > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(failure(kWidthOverflow));
  if (gh > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(failure(kHeightOverflow));
  if (source.size() != gw * gh * 4) return std::unexpected(failure(kLengthMismatch));

  const std::optional<ExtremeToneGuard> guard = extreme_tone_guard_for(p);
  const ToneSetup tone = prepare_tone(p, guard);
  const DevelopTapContext ctx{source, window, *m, width, height, &p, &tone};
  const BlurKernel kernel = blur_kernel(p.basic.blur, width, height);
  const std::int64_t r = kernel.radius;
  std::vector<float> weights;
  const bool blur = p.basic.blur > 0.0f;
  if (blur) {
    const float two_sigma2 = kernel.sigma * (kernel.sigma * 2.0f);
    for (std::int64_t j = -r; j <= r; ++j) {
      for (std::int64_t i = -r; i <= r; ++i) {
        weights.push_back(std::exp(-static_cast<float>(i * i + j * j) / two_sigma2));
      }
    }
  }
  if (poll(cancelled)) return std::unexpected(failure(kCancelled));
  // With blur, the pre-blur value of every position the kernels read (the
  // tile grown by the radius, clamped to the image) is computed once, before
  // the pixel loop; a pre-blur value depends on its position only, so this
  // gives the same floats as computing each tap where it is read.
  const std::int64_t rx0 = std::max<std::int64_t>(std::int64_t{window.x} - r, 0);
  const std::int64_t ry0 = std::max<std::int64_t>(std::int64_t{window.y} - r, 0);
  const std::int64_t rx1 = std::min<std::int64_t>(std::int64_t{window.x} + window.width + r, width);
  const std::int64_t ry1 =
      std::min<std::int64_t>(std::int64_t{window.y} + window.height + r, height);
  const std::int64_t rw = rx1 - rx0;
  std::vector<Rgba> region;
  std::vector<float> out;
  try {
    if (blur) region.resize(static_cast<std::size_t>(rw * (ry1 - ry0)));
    out.reserve(std::size_t{window.width} * window.height * 4);
  } catch (const std::bad_alloc&) {
    return std::unexpected(failure(kHazeTooLarge));
  }
  if (blur) {
    std::size_t k = 0;
    for (std::int64_t y = ry0; y < ry1; ++y) {
      for (std::int64_t x = rx0; x < rx1; ++x) region[k++] = develop_preblur_at(ctx, x, y);
    }
  }
  const std::int64_t last_x = std::int64_t{width} - 1;
  const std::int64_t last_y = std::int64_t{height} - 1;
  for (std::int64_t y = window.y; y < std::int64_t{window.y} + window.height; ++y) {
    if (poll(cancelled)) return std::unexpected(failure(kCancelled));
    for (std::int64_t x = window.x; x < std::int64_t{window.x} + window.width; ++x) {
      if ((x - window.x) % 256 == 0 && x != window.x && poll(cancelled)) {
        return std::unexpected(failure(kCancelled));
      }
      Rgba v;
      if (blur) {
        Rgba sum{0, 0, 0, 0};
        float total = 0.0f;
        std::size_t wi = 0;
        for (std::int64_t j = -r; j <= r; ++j) {
          if (poll(cancelled)) return std::unexpected(failure(kCancelled));
          const Rgba* row = region.data() + (std::clamp<std::int64_t>(y + j, 0, last_y) - ry0) * rw;
          if (x - r >= 0 && x + r <= last_x) {
            const Rgba* t = row + (x - r - rx0);  // no column clamps inside the image
            for (std::int64_t i = 0; i <= 2 * r; ++i) {
              const float w = weights[wi++];
              for (std::size_t k = 0; k < 4; ++k) sum[k] = sum[k] + w * t[i][k];
              total = total + w;
            }
            continue;
          }
          for (std::int64_t i = -r; i <= r; ++i) {
            const float w = weights[wi++];
            const Rgba& t = row[std::clamp<std::int64_t>(x + i, 0, last_x) - rx0];
            for (std::size_t k = 0; k < 4; ++k) sum[k] = sum[k] + w * t[k];
            total = total + w;
          }
        }
        for (std::size_t k = 0; k < 4; ++k) v[k] = sum[k] / total;
      } else {
        v = develop_preblur_at(ctx, x, y);
      }
      v = apply_after_blur(v, p.basic);
      if (!p.local_masks.empty()) {
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
        const float vv = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        v = apply_local_masks_pixel_plain(v, u, vv, p.local_masks, p.float_source);
      }
      out.insert(out.end(), v.begin(), v.end());
    }
  }
  if (poll(cancelled)) return std::unexpected(failure(kCancelled));
  return out;
}

namespace {

DevelopResult<std::vector<float>> develop_route(std::span<const float> source, PixelWindow window,
                                                std::uint32_t width, std::uint32_t height,
                                                const RenderContractParams& p,
                                                const CancelCheck& cancelled) {
  // Every route validates the blocks first, so a bad record is reported as
  // such whatever route it would take.
  if (auto t = validate_develop_blocks(p)) return std::unexpected(failure(*t));
  if (has_active_postpass(p))
    return std::unexpected(missing("develop product pipeline unavailable"));
  const DetailNeeds detail = local_masks_need_detail(p.local_masks);
  if (detail.clarity || detail.texture)
    return std::unexpected(missing("local detail develop unavailable"));
  const DevelopParams& d = p.develop;
  if (d.dehaze == 0.0f && d.clarity == 0.0f && d.texture == 0.0f) {
    return develop_window_direct(source, window, width, height, p, cancelled);
  }
  if (auto t = basic_checks(p.basic)) return std::unexpected(failure(*t));
  if (auto f = mask_checks(p)) return std::unexpected(*f);
  if (d.distortion != 0.0f) return std::unexpected(failure(kDistortion));
  return std::unexpected(missing("haze develop unavailable"));
}

}  // namespace

DevelopResult<std::vector<float>> develop_window(std::span<const float> source, PixelWindow window,
                                                 std::uint32_t width, std::uint32_t height,
                                                 const RenderContractParams& p) {
  return develop_route(source, window, width, height, p, nullptr);
}

DevelopResult<std::vector<float>> develop_window_cancellable(
    std::span<const float> source, PixelWindow window, std::uint32_t width, std::uint32_t height,
    const RenderContractParams& p, const CancelCheck& cancelled) {
  if (poll(cancelled)) return std::unexpected(failure(kCancelled));
  return develop_route(source, window, width, height, p, cancelled);
}

std::expected<std::vector<float>, EngineError> prepare_adjustment_layer_render(
    std::span<const float> source, std::optional<PixelWindow> distortion_source, PixelWindow tile,
    std::uint32_t width, std::uint32_t height, const RenderContractParams& p) {
  if (distortion_source) return std::unexpected(EngineError::unsupported_operation(kDistortion));
  auto out = develop_window(source, tile, width, height, p);
  if (!out) {
    return std::unexpected(out.error().missing_route
                               ? EngineError::unsupported_operation(out.error().text)
                               : EngineError::invalid_parameter(out.error().text));
  }
  return std::move(*out);
}

}  // namespace orvo::engine::render_contract
