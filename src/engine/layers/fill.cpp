#include "engine/layers/fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/numeric.h"

namespace orvo::engine::layers {

namespace {

using blend_detail::clamp01;

EngineError invalid(const char* text) { return EngineError::invalid_parameter(text); }

// v in 0..1 to 0..scale: nearest with halves away from zero, or with dither
// floor(v x scale + threshold); clamped to 0..scale, NaN giving 0.
std::uint32_t quantise(float v, float scale, bool dither, float threshold) {
  const float x = v * scale;
  const float q = dither ? std::floor(x + threshold) : std::round(x);
  const auto i = core::saturating_cast<std::int64_t>(q);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(scale)));
}

}  // namespace

bool blend_fill_into_tile(SampleDepth depth, std::span<std::byte> pixel, std::array<float, 3> colour,
                          float coverage, BlendMode mode, bool dither, float threshold) {
  const std::size_t size = bytes_per_pixel(depth);
  if (pixel.size() < size) return false;
  float cb[3];
  for (int c = 0; c < 3; ++c) cb[c] = sample_value_unchecked(depth, pixel.data(), c);
  const float ab = sample_value_unchecked(depth, pixel.data(), 3);
  const float as = clamp01(coverage);
  const float ao = as + ab * (1.0f - as);
  if (!(ao > 0.0f)) return false;

  const bool is_float = depth == SampleDepth::F32;
  const float scale = depth == SampleDepth::U8 ? 255.0f : 65535.0f;
  std::byte out[16];
  std::memcpy(out, pixel.data(), size);
  auto store_colour = [&](int c, float v) {
    if (is_float) {
      write_f32_sample(out, c, v);
    } else {
      write_integer_sample(out, depth, c, quantise(clamp01(v), scale, dither, threshold));
    }
  };
  auto store_alpha = [&](float a) {
    if (is_float) {
      write_f32_sample(out, 3, a);
    } else {
      write_integer_sample(out, depth, 3, quantise(clamp01(a), scale, false, 0.0f));
    }
  };

  if (blend_mode_code(mode) < 20) {
    const float wb = ab * (1.0f - as);
    const float ws = as * (1.0f - ab);
    const float wm = as * ab;
    for (int c = 0; c < 3; ++c) {
      const float cs = clamp01(colour[c] / 255.0f);
      if (!is_float) {
        const float b = blend_channel(mode, cb[c], cs);
        store_colour(c, ((wb * cb[c] + ws * cs) + wm * b) / ao);
      } else {
        const float cl = srgb_decode(cs);
        float b;
        if (mode == BlendMode::Normal) {
          b = cl;
        } else {
          b = clamp01(srgb_decode_signed(blend_channel(mode, srgb_encode_signed(cb[c]), cs)));
        }
        store_colour(c, ((wb * cb[c] + ws * cl) + wm * b) / ao);
      }
    }
    store_alpha(ao < 1.0f ? ao : 1.0f);
  } else {
    float dst[4];
    for (int c = 0; c < 3; ++c) dst[c] = (is_float ? srgb_encode_signed(cb[c]) : cb[c]) * ab;
    dst[3] = ab;
    const float src[4] = {clamp01(colour[0] / 255.0f), clamp01(colour[1] / 255.0f), clamp01(colour[2] / 255.0f),
                          as};
    blend_pixel(std::span<float, 4>(dst, 4), std::span<const float, 4>(src, 4), mode, 1.0f);
    for (int c = 0; c < 3; ++c) {
      const float v = dst[c] / dst[3];
      store_colour(c, is_float ? srgb_decode_signed(v) : v);
    }
    store_alpha(dst[3]);
  }

  if (std::memcmp(out, pixel.data(), size) == 0) return false;
  std::memcpy(pixel.data(), out, size);
  return true;
}

void mark_fill_span(FillMask& mask, std::uint32_t y, std::uint32_t first, std::uint32_t last) {
  if (first > last) return;
  const std::uint64_t row = static_cast<std::uint64_t>(y) * mask.width;
  std::uint64_t i = row + first;
  const std::uint64_t end = row + last + 1;
  while (i < end) {
    const std::uint64_t bit = i % 64;
    const std::uint64_t n = std::min<std::uint64_t>(64 - bit, end - i);
    const std::uint64_t bits = n == 64 ? ~0ull : (((1ull << n) - 1) << bit);
    mask.words[i / 64] |= bits;
    i += n;
  }
  mask.min_x = std::min(mask.min_x, first);
  mask.max_x = std::max(mask.max_x, last);
  mask.min_y = std::min(mask.min_y, y);
  mask.max_y = std::max(mask.max_y, y);
}

FillSampler::FillSampler(const TileOverlay& map, std::span<const std::byte> base, std::uint32_t width,
                         std::uint32_t height, std::uint64_t layer_id, SampleDepth depth,
                         std::optional<ReferenceRaster> reference)
    : map_(map),
      base_(base),
      width_(width),
      height_(height),
      layer_id_(layer_id),
      depth_(depth),
      reference_(reference) {}

// A tile with an entry is read from the entry (its length checked); any other
// tile from the base raster in place, which shows the same bytes as its copy.
std::expected<FillSampler::Resolved, EngineError> FillSampler::resolve(std::uint32_t tx, std::uint32_t ty) {
  if (auto it = cache_.find({tx, ty}); it != cache_.end()) return it->second;
  Resolved r;
  const std::size_t bpp = bytes_per_pixel(depth_);
  auto entry = map_.find({layer_id_, tx, ty});
  if (entry != map_.end() && entry->second) {
    if (auto ok = check_layer_tile(entry->second->size(), width_, height_, tx, ty, depth_); !ok) {
      return std::unexpected(ok.error());
    }
    r.bytes = entry->second->data();
    r.stride = tile_width(width_, tx);
  } else {
    r.bytes = base_.data() + (static_cast<std::size_t>(ty) * kTileSize * width_ + tx * kTileSize) * bpp;
    r.stride = width_;
  }
  cache_.emplace(std::make_pair(tx, ty), r);
  return r;
}

std::expected<std::array<float, 4>, EngineError> FillSampler::sample(std::uint32_t x, std::uint32_t y) {
  if (reference_) {
    const std::uint8_t* p = reference_->pixels.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    const float k = depth_ == SampleDepth::U16 ? 257.0f : 1.0f;
    return std::array<float, 4>{p[0] * k, p[1] * k, p[2] * k, p[3] * k};
  }
  const std::pair<std::uint32_t, std::uint32_t> key{x / kTileSize, y / kTileSize};
  if (key != last_key_) {
    auto r = resolve(key.first, key.second);
    if (!r) return std::unexpected(r.error());
    last_ = *r;
    last_key_ = key;
  }
  const std::size_t pixel = (x % kTileSize) + static_cast<std::size_t>(y % kTileSize) * last_.stride;
  std::array<float, 4> v;
  switch (depth_) {
    case SampleDepth::U8:
    case SampleDepth::U16:
      for (std::size_t c = 0; c < 4; ++c) {
        v[c] = static_cast<float>(read_integer_sample(last_.bytes, depth_, 4 * pixel + c));
      }
      break;
    case SampleDepth::F32:
      for (std::size_t c = 0; c < 3; ++c) v[c] = srgb_encode_signed(read_f32_sample(last_.bytes, 4 * pixel + c)) * 255.0f;
      v[3] = read_f32_sample(last_.bytes, 4 * pixel + 3) * 255.0f;
      break;
  }
  return v;
}

std::expected<std::array<float, 4>, EngineError> sample_fill_colour(FillSampler& sampler, std::uint32_t x,
                                                                    std::uint32_t y) {
  return sampler.sample(x, y);
}

namespace {

struct RegionTest {
  std::array<float, 4> seed;
  float threshold;
  bool operator()(const std::array<float, 4>& p) const {
    if (seed[3] != 0.0f) {
      for (int c = 0; c < 4; ++c) {
        if (!(std::fabs(p[c] - seed[c]) <= threshold)) return false;
      }
      return true;
    }
    return p[3] <= threshold;
  }
};

// The region search. Fills `mask` or returns the first sampling error.
std::expected<void, EngineError> select_region(FillSampler& sampler, FillMask& mask, const RegionTest& test,
                                               std::uint32_t seed_x, std::uint32_t seed_y, bool contiguous) {
  const std::uint32_t w = mask.width, h = mask.height;
  // Unmarked and matching, or the sampler's error.
  auto open = [&](std::uint32_t x, std::uint32_t y) -> std::expected<bool, EngineError> {
    if (mask.marked(x, y)) return false;
    auto p = sampler.sample(x, y);
    if (!p) return std::unexpected(p.error());
    return test(*p);
  };

  if (!contiguous) {
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint32_t x = 0;
      while (x < w) {
        auto p = sampler.sample(x, y);
        if (!p) return std::unexpected(p.error());
        if (!test(*p)) {
          ++x;
          continue;
        }
        const std::uint32_t first = x;
        while (x + 1 < w) {
          auto q = sampler.sample(x + 1, y);
          if (!q) return std::unexpected(q.error());
          if (!test(*q)) break;
          ++x;
        }
        mark_fill_span(mask, y, first, x);
        x += 1;
      }
    }
    return {};
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  stack.emplace_back(seed_x, seed_y);
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (mask.marked(x, y)) continue;
    std::uint32_t left = x;
    while (left > 0) {
      auto ok = open(left - 1, y);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) break;
      --left;
    }
    std::uint32_t right = x;
    while (right + 1 < w) {
      auto ok = open(right + 1, y);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) break;
      ++right;
    }
    mark_fill_span(mask, y, left, right);
    auto push_runs = [&](std::uint32_t row) -> std::expected<void, EngineError> {
      bool in_run = false;
      for (std::uint32_t cx = left; cx <= right; ++cx) {
        auto ok = open(cx, row);
        if (!ok) return std::unexpected(ok.error());
        if (*ok && !in_run) stack.emplace_back(cx, row);
        in_run = *ok;
      }
      return {};
    };
    if (y > 0) {
      if (auto r = push_runs(y - 1); !r) return r;
    }
    if (y + 1 < h) {
      if (auto r = push_runs(y + 1); !r) return r;
    }
  }
  return {};
}

std::expected<TileOverlay, EngineError> fill(const TileOverlay& map, std::span<const std::byte> base,
                                             std::uint32_t width, std::uint32_t height, std::uint64_t layer_id,
                                             std::uint32_t seed_x, std::uint32_t seed_y, const FillParams& params,
                                             FillOptions options, std::optional<ReferenceRaster> reference) {
  const float opacity = params.opacity;
  if (!(opacity > 0.0f && std::isfinite(opacity) && opacity <= 1.0f)) {
    return std::unexpected(invalid("fill opacity must be within (0, 1]"));
  }
  if (width == 0 || height == 0) return std::unexpected(invalid("zero layer dimension"));
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > kMaxFillPixels) return std::unexpected(invalid("Layer is too large to fill"));
  const auto depth = depth_from_length(base.size(), width, height);
  if (!depth) return std::unexpected(invalid("base RGBA8 length differs from layer size"));
  if (seed_x >= width || seed_y >= height) return std::unexpected(invalid("Fill point outside layer"));
  if (options.all_layers) {
    if (!reference) return std::unexpected(invalid("Fill needs a reference raster"));
    if (reference->width != width || reference->height != height || reference->pixels.size() != pixels * 4) {
      return std::unexpected(invalid("Fill reference size differs from the layer"));
    }
  } else {
    reference.reset();
  }

  try {
    FillSampler sampler(map, base, width, height, layer_id, *depth, reference);
    auto seed = sampler.sample(seed_x, seed_y);
    if (!seed) return std::unexpected(seed.error());
    const float threshold =
        *depth == SampleDepth::U16 ? static_cast<float>(params.tolerance) * 257.0f : static_cast<float>(params.tolerance);

    FillMask mask;
    mask.width = width;
    mask.height = height;
    mask.words.assign((pixels + 63) / 64, 0);
    if (auto r = select_region(sampler, mask, RegionTest{*seed, threshold}, seed_x, seed_y, params.contiguous);
        !r) {
      return std::unexpected(r.error());
    }
    TileOverlay result = map;
    if (mask.min_x == 0xFFFFFFFF) return result;

    const std::uint32_t e = options.soft_edge ? 1 : 0;
    const std::uint32_t x0 = mask.min_x >= e ? mask.min_x - e : 0;
    const std::uint32_t x1 = std::min(mask.max_x + e, width - 1);
    const std::uint32_t y0 = mask.min_y >= e ? mask.min_y - e : 0;
    const std::uint32_t y1 = std::min(mask.max_y + e, height - 1);
    const std::array<float, 3> colour{static_cast<float>(params.colour[0]), static_cast<float>(params.colour[1]),
                                      static_cast<float>(params.colour[2])};
    const std::size_t bpp = bytes_per_pixel(*depth);

    auto marked_neighbours = [&](std::uint32_t x, std::uint32_t y) {
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const std::int64_t nx = static_cast<std::int64_t>(x) + dx;
          const std::int64_t ny = static_cast<std::int64_t>(y) + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          if (mask.marked(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny))) ++n;
        }
      }
      return n;
    };

    for (std::uint32_t ty = y0 / kTileSize; ty <= y1 / kTileSize; ++ty) {
      for (std::uint32_t tx = x0 / kTileSize; tx <= x1 / kTileSize; ++tx) {
        auto before = read_layer_tile(map, layer_id, base, width, height, tx, ty);
        if (!before) return std::unexpected(before.error());
        std::vector<std::byte> working = *before;
        const std::uint32_t tw = tile_width(width, tx);
        const std::uint32_t th = tile_height(height, ty);
        const std::uint32_t px0 = std::max(x0, tx * kTileSize);
        const std::uint32_t px1 = std::min(x1, tx * kTileSize + tw - 1);
        const std::uint32_t py0 = std::max(y0, ty * kTileSize);
        const std::uint32_t py1 = std::min(y1, ty * kTileSize + th - 1);
        bool changed = false;
        for (std::uint32_t y = py0; y <= py1; ++y) {
          for (std::uint32_t x = px0; x <= px1; ++x) {
            float coverage;
            if (mask.marked(x, y)) {
              coverage = opacity;
            } else if (options.soft_edge) {
              const int n = marked_neighbours(x, y);
              if (n == 0) continue;
              coverage = static_cast<float>(n) / 9.0f * opacity;
            } else {
              continue;
            }
            const std::size_t at = ((x - tx * kTileSize) + static_cast<std::size_t>(y - ty * kTileSize) * tw) * bpp;
            if (blend_fill_into_tile(*depth, std::span<std::byte>(working.data() + at, bpp), colour, coverage,
                                     options.blend, false, 0.0f)) {
              changed = true;
            }
          }
        }
        if (changed && working != *before) {
          if (auto r = commit_layer_tile(result, {layer_id, tx, ty}, std::move(working), base, width, height); !r) {
            return std::unexpected(r.error());
          }
        }
      }
    }
    return result;
  } catch (const std::bad_alloc&) {
    return std::unexpected(invalid("Layer is too large to fill"));
  }
}

}  // namespace

std::expected<TileOverlay, EngineError> fill_region_tiles(const TileOverlay& map, std::span<const std::byte> base,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint64_t layer_id, std::uint32_t seed_x,
                                                          std::uint32_t seed_y, const FillParams& params) {
  return fill(map, base, width, height, layer_id, seed_x, seed_y, params, FillOptions{}, std::nullopt);
}

std::expected<TileOverlay, EngineError> apply_pixel_fill(const TileOverlay& map, std::span<const std::byte> base,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint64_t layer_id, std::uint32_t seed_x,
                                                         std::uint32_t seed_y, const FillParams& params,
                                                         FillOptions options,
                                                         std::optional<ReferenceRaster> reference) {
  if (!reference && !options.all_layers && options.blend == BlendMode::Normal && !options.soft_edge) {
    return fill_region_tiles(map, base, width, height, layer_id, seed_x, seed_y, params);
  }
  return fill(map, base, width, height, layer_id, seed_x, seed_y, params, options, reference);
}

}  // namespace orvo::engine::layers
