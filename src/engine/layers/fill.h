#pragma once
// The pixel fill (paint bucket) and the per-pixel blend of a flat colour into a
// layer tile.
//
// `apply_pixel_fill` selects a region around a seed (colour tolerance,
// contiguous or global, judged on the layer or on a caller-supplied composite
// of what the user sees), optionally softens its border by about one pixel,
// blends the colour into every covered pixel with a blend mode and returns a
// new tile overlay in which only the changed tiles are replaced (or removed,
// when a tile is back to its base bytes). The map it is given is never
// changed. `fill_region_tiles` is the plain fill: the layer's own pixels,
// hard edge, source-over.
//
// `blend_fill_into_tile` mixes a flat colour with a coverage into one pixel at
// the tile's depth and reports whether the pixel's bytes changed. Integer
// layers blend their stored sRGB-encoded values; F32 layers hold linear light,
// so the colour is decoded before it is mixed while the blend functions still
// see encoded values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/layers/blend.h"
#include "engine/layers/depth.h"
#include "engine/layers/tiles.h"

namespace orvo::engine::layers {

// The largest layer a fill accepts, in pixels (2^26).
inline constexpr std::uint64_t kMaxFillPixels = 67'108'864;

struct FillParams {
  float opacity = 1.0f;                  // (0, 1], finite
  std::array<std::uint8_t, 3> colour{};  // opaque RGB; strength comes from opacity
  std::uint8_t tolerance = 0;            // in 8-bit sample steps
  bool contiguous = true;                // false: every matching pixel of the layer
};

struct FillOptions {
  bool soft_edge = false;   // soften the border by about one pixel
  bool all_layers = false;  // judge the region on the reference raster
  BlendMode blend = BlendMode::Normal;
};

// The composite the user sees, straight-alpha RGBA8, the layer's size.
struct ReferenceRaster {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Mixes `colour` (RGB on a 0..255 scale) at `coverage` into one pixel of a
// tile at depth `depth`; `pixel` holds at least 4, 8 or 16 bytes. With
// `dither`, integer colour channels quantise as floor(v x scale + threshold).
// Returns true when it wrote new bytes.
bool blend_fill_into_tile(SampleDepth depth, std::span<std::byte> pixel, std::array<float, 3> colour,
                          float coverage, BlendMode mode, bool dither, float threshold);

// One bit per layer pixel (bit y x width + x), with the bounding box of the
// marked pixels. A least x still at 0xFFFFFFFF means nothing is marked.
struct FillMask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint64_t> words;
  std::uint32_t min_x = 0xFFFFFFFF, max_x = 0;
  std::uint32_t min_y = 0xFFFFFFFF, max_y = 0;

  bool marked(std::uint32_t x, std::uint32_t y) const {
    const std::uint64_t i = static_cast<std::uint64_t>(y) * width + x;
    return (words[i / 64] >> (i % 64)) & 1u;
  }
};

// Sets the bits of row y from first to last inclusive (nothing when first >
// last) and widens the bounding box.
void mark_fill_span(FillMask& mask, std::uint32_t y, std::uint32_t first, std::uint32_t last);

// The read side of one fill: the layer as the input overlay shows it, or the
// reference raster, with a per-fill cache of resolved tiles.
class FillSampler {
 public:
  FillSampler(const TileOverlay& map, std::span<const std::byte> base, std::uint32_t width, std::uint32_t height,
              std::uint64_t layer_id, SampleDepth depth, std::optional<ReferenceRaster> reference);

  // The colour the region test compares at (x, y): U8 0..255, U16 0..65535,
  // F32 sign-keeping sRGB-encoded colour x 255 and alpha x 255 (not clamped);
  // the reference's bytes (x 257 on a U16 layer) when there is one.
  std::expected<std::array<float, 4>, EngineError> sample(std::uint32_t x, std::uint32_t y);

 private:
  struct Resolved {
    const std::byte* bytes = nullptr;  // first byte of the tile's first pixel
    std::size_t stride = 0;            // pixels a row
  };
  std::expected<Resolved, EngineError> resolve(std::uint32_t tx, std::uint32_t ty);

  const TileOverlay& map_;
  std::span<const std::byte> base_;
  std::uint32_t width_, height_;
  std::uint64_t layer_id_;
  SampleDepth depth_;
  std::optional<ReferenceRaster> reference_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Resolved> cache_;
  std::pair<std::uint32_t, std::uint32_t> last_key_{0xFFFFFFFF, 0xFFFFFFFF};
  Resolved last_{};
};

std::expected<std::array<float, 4>, EngineError> sample_fill_colour(FillSampler& sampler, std::uint32_t x,
                                                                    std::uint32_t y);

// The paint-bucket fill. Returns a new overlay (a copy of `map` with the
// changed tiles replaced or removed) or the first error.
std::expected<TileOverlay, EngineError> apply_pixel_fill(const TileOverlay& map, std::span<const std::byte> base,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint64_t layer_id, std::uint32_t seed_x,
                                                         std::uint32_t seed_y, const FillParams& params,
                                                         FillOptions options,
                                                         std::optional<ReferenceRaster> reference);

// The plain fill: the layer's own pixels, hard edge, source-over.
std::expected<TileOverlay, EngineError> fill_region_tiles(const TileOverlay& map, std::span<const std::byte> base,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint64_t layer_id, std::uint32_t seed_x,
                                                          std::uint32_t seed_y, const FillParams& params);

}  // namespace orvo::engine::layers
