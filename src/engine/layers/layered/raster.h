#pragma once
// The decoded pixels of one layer source asset: a shared, immutable RGBA
// buffer with its size. Its depth follows from the buffer length (4, 8 or 16
// bytes a pixel, tested in that order); every path that puts a raster into a
// document makes it one of the three. Two rasters are "the same buffer" when
// they hold the same handle.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/layers/depth.h"

namespace orvo::engine::layers {

using PixelBuffer = std::shared_ptr<const std::vector<std::byte>>;

inline PixelBuffer share_pixels(std::vector<std::byte> bytes) {
  return std::make_shared<const std::vector<std::byte>>(std::move(bytes));
}

struct LayerRaster {
  PixelBuffer pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A raster of these pixels, refused unless the length fits one depth.
  static std::expected<LayerRaster, EngineError> make(std::vector<std::byte> bytes,
                                                      std::uint32_t width, std::uint32_t height);

  std::span<const std::byte> bytes() const {
    return pixels ? std::span<const std::byte>(*pixels) : std::span<const std::byte>();
  }
  std::uint64_t byte_len() const { return pixels ? pixels->size() : 0; }
  // The depth, or "layer raster length differs from RGBA8/RGBA16/RGBA32f
  // size" for a buffer that breaks the length rule.
  std::expected<SampleDepth, EngineError> sample_depth() const;
};

}  // namespace orvo::engine::layers
