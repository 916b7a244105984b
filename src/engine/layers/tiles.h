#pragma once
// The layer tile store: a raster layer is its shared base raster plus the
// document-wide ordered map of its edited 256 x 256 tiles.
//
// Tile (tx, ty) covers x in [256 tx, min(W, 256 tx + 256)) and y likewise; edge
// tiles are clipped, not padded, and a tile buffer is exactly tile width x tile
// height pixels at the layer's depth (told from the base raster's length). A
// tile exists only when 256 tx < W and 256 ty < H; tx and ty are at most
// 0xFFFFFF.
//
// Nothing edits a base raster or a stored tile in place. A writer reads a copy,
// changes it, compares it with the base raster's tile (`copy_layer_tile`) and
// stores a new shared buffer when they differ or removes the entry when they
// are equal, so an entry exists only for a tile that differs from its base.
// Copying the map copies handles, never pixels: pixel tools work on a copy and
// their caller adopts it only when the whole operation succeeded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/layers/depth.h"

namespace orvo::engine::layers {

inline constexpr std::uint32_t kTileSize = 256;
inline constexpr std::uint32_t kMaxTileIndex = 0xFFFFFF;

struct LayerTileKey {
  std::uint64_t layer_id = 0;
  std::uint32_t tx = 0;
  std::uint32_t ty = 0;
  auto operator<=>(const LayerTileKey&) const = default;
};

using TileBytes = std::shared_ptr<const std::vector<std::byte>>;
// The edited tiles of every raster layer of a document, ordered by layer id,
// then tx, then ty.
using LayerTileMap = std::map<LayerTileKey, TileBytes>;
// The same map under the name the fill and gradient code uses.
using TileOverlay = LayerTileMap;

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The depth of a base raster; "base RGBA8 length differs from layer size" for
// an empty layer or a length that fits no depth.
std::expected<SampleDepth, EngineError> layer_sample_depth(std::uint64_t base_length, std::uint32_t width,
                                                           std::uint32_t height);

// The clipped size of tile (tx, ty); only meaningful for a tile that exists.
inline std::uint32_t tile_width(std::uint32_t width, std::uint32_t tx) {
  const std::uint32_t rest = width - tx * kTileSize;
  return rest < kTileSize ? rest : kTileSize;
}
inline std::uint32_t tile_height(std::uint32_t height, std::uint32_t ty) { return tile_width(height, ty); }

// "tile outside layer", else "overlay RGBA8 length differs from tile size".
std::expected<void, EngineError> check_layer_tile(std::uint64_t tile_length, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t tx, std::uint32_t ty,
                                                  SampleDepth depth);

// Tile (tx, ty) cut from the base raster alone.
std::expected<std::vector<std::byte>, EngineError> copy_layer_tile(std::span<const std::byte> base,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   std::uint32_t tx, std::uint32_t ty);

// Tile (tx, ty) as the layer shows it: the map's entry when there is one (its
// length checked), else the base raster's tile. Always a fresh copy.
std::expected<std::vector<std::byte>, EngineError> read_layer_tile(const LayerTileMap& map, std::uint64_t layer_id,
                                                                   std::span<const std::byte> base,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   std::uint32_t tx, std::uint32_t ty);

// The rectangle's pixels as the layer shows them, rows without gaps.
std::expected<std::vector<std::byte>, EngineError> read_layer_region(const LayerTileMap& map,
                                                                     std::uint64_t layer_id,
                                                                     std::span<const std::byte> base,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     PixelRect rect);

// Inserts or replaces the entry; with no tile, removes it.
void set_layer_tile(LayerTileMap& map, const LayerTileKey& key, TileBytes tile);

// Stores `tile` under `key` unless it equals the base raster's tile, in which
// case the entry is removed: the commit rule every tile writer follows.
std::expected<void, EngineError> commit_layer_tile(LayerTileMap& map, const LayerTileKey& key,
                                                   std::vector<std::byte> tile, std::span<const std::byte> base,
                                                   std::uint32_t width, std::uint32_t height);

EngineError rect_overflow_error();

}  // namespace orvo::engine::layers
