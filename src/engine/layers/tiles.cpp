#include "engine/layers/tiles.h"

#include <algorithm>
#include <cstring>

namespace orvo::engine::layers {

namespace {

EngineError base_length_error() {
  return EngineError::invalid_parameter("base RGBA8 length differs from layer size");
}

bool tile_exists(std::uint32_t width, std::uint32_t height, std::uint32_t tx, std::uint32_t ty) {
  return tx <= kMaxTileIndex && ty <= kMaxTileIndex && tx * kTileSize < width && ty * kTileSize < height;
}

// First and last tile index a span [first, first + count) touches.
std::uint32_t first_tile(std::uint32_t v) { return v / kTileSize; }
std::uint32_t last_tile(std::uint32_t v, std::uint32_t count) { return (v + count - 1) / kTileSize; }

}  // namespace

EngineError rect_overflow_error() { return EngineError::invalid_parameter("rect overflow"); }

std::expected<SampleDepth, EngineError> layer_sample_depth(std::uint64_t base_length, std::uint32_t width,
                                                           std::uint32_t height) {
  if (auto d = depth_from_length(base_length, width, height)) return *d;
  return std::unexpected(base_length_error());
}

std::expected<void, EngineError> check_layer_tile(std::uint64_t tile_length, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t tx, std::uint32_t ty,
                                                  SampleDepth depth) {
  if (!tile_exists(width, height, tx, ty)) {
    return std::unexpected(EngineError::invalid_parameter("tile outside layer"));
  }
  const std::uint64_t expected = static_cast<std::uint64_t>(tile_width(width, tx)) * tile_height(height, ty) *
                                 bytes_per_pixel(depth);
  if (tile_length != expected) {
    return std::unexpected(EngineError::invalid_parameter("overlay RGBA8 length differs from tile size"));
  }
  return {};
}

std::expected<std::vector<std::byte>, EngineError> copy_layer_tile(std::span<const std::byte> base,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   std::uint32_t tx, std::uint32_t ty) {
  auto depth = layer_sample_depth(base.size(), width, height);
  if (!depth) return std::unexpected(depth.error());
  if (!tile_exists(width, height, tx, ty)) {
    return std::unexpected(EngineError::invalid_parameter("tile outside layer"));
  }
  const std::size_t bpp = bytes_per_pixel(*depth);
  const std::uint32_t tw = tile_width(width, tx);
  const std::uint32_t th = tile_height(height, ty);
  const std::size_t row_bytes = static_cast<std::size_t>(tw) * bpp;
  std::vector<std::byte> out(row_bytes * th);
  for (std::uint32_t r = 0; r < th; ++r) {
    const std::size_t src = (static_cast<std::size_t>(ty * kTileSize + r) * width + tx * kTileSize) * bpp;
    std::memcpy(out.data() + r * row_bytes, base.data() + src, row_bytes);
  }
  return out;
}

std::expected<std::vector<std::byte>, EngineError> read_layer_tile(const LayerTileMap& map, std::uint64_t layer_id,
                                                                   std::span<const std::byte> base,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   std::uint32_t tx, std::uint32_t ty) {
  auto depth = layer_sample_depth(base.size(), width, height);
  if (!depth) return std::unexpected(depth.error());
  auto it = map.find({layer_id, tx, ty});
  if (it != map.end() && it->second) {
    const auto& stored = *it->second;
    if (auto ok = check_layer_tile(stored.size(), width, height, tx, ty, *depth); !ok) {
      return std::unexpected(ok.error());
    }
    return stored;
  }
  return copy_layer_tile(base, width, height, tx, ty);
}

std::expected<std::vector<std::byte>, EngineError> read_layer_region(const LayerTileMap& map,
                                                                     std::uint64_t layer_id,
                                                                     std::span<const std::byte> base,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     PixelRect rect) {
  auto depth = layer_sample_depth(base.size(), width, height);
  if (!depth) return std::unexpected(depth.error());
  const std::uint64_t x_end = static_cast<std::uint64_t>(rect.x) + rect.width;
  const std::uint64_t y_end = static_cast<std::uint64_t>(rect.y) + rect.height;
  if (x_end > 0xFFFFFFFFull || y_end > 0xFFFFFFFFull) return std::unexpected(rect_overflow_error());
  if (y_end > height || x_end > width || rect.width == 0 || rect.height == 0) {
    return std::unexpected(EngineError::invalid_parameter("rect outside layer"));
  }
  const std::uint32_t tx0 = first_tile(rect.x), tx1 = last_tile(rect.x, rect.width);
  const std::uint32_t ty0 = first_tile(rect.y), ty1 = last_tile(rect.y, rect.height);

  const auto layer_begin = map.lower_bound({layer_id, 0, 0});
  const bool has_entries = layer_begin != map.end() && layer_begin->first.layer_id == layer_id;
  if (has_entries) {
    for (std::uint32_t ty = ty0; ty <= ty1; ++ty) {
      for (std::uint32_t tx = tx0; tx <= tx1; ++tx) {
        auto it = map.find({layer_id, tx, ty});
        if (it == map.end() || !it->second) continue;
        if (auto ok = check_layer_tile(it->second->size(), width, height, tx, ty, *depth); !ok) {
          return std::unexpected(ok.error());
        }
      }
    }
  }

  const std::size_t bpp = bytes_per_pixel(*depth);
  const std::size_t out_row = static_cast<std::size_t>(rect.width) * bpp;
  std::vector<std::byte> out(out_row * rect.height);
  for (std::uint32_t r = 0; r < rect.height; ++r) {
    const std::size_t src = (static_cast<std::size_t>(rect.y + r) * width + rect.x) * bpp;
    std::memcpy(out.data() + r * out_row, base.data() + src, out_row);
  }
  if (!has_entries) return out;

  for (std::uint32_t ty = ty0; ty <= ty1; ++ty) {
    for (std::uint32_t tx = tx0; tx <= tx1; ++tx) {
      auto it = map.find({layer_id, tx, ty});
      if (it == map.end() || !it->second) continue;
      const auto& tile = *it->second;
      const std::uint32_t tw = tile_width(width, tx);
      const std::uint32_t col0 = std::max(rect.x, tx * kTileSize);
      const std::uint32_t col1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(x_end, tx * kTileSize + tw));
      const std::uint32_t row0 = std::max(rect.y, ty * kTileSize);
      const std::uint32_t row1 = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(y_end, ty * kTileSize + tile_height(height, ty)));
      const std::size_t span_bytes = static_cast<std::size_t>(col1 - col0) * bpp;
      for (std::uint32_t row = row0; row < row1; ++row) {
        const std::size_t from = ((col0 - tx * kTileSize) + static_cast<std::size_t>(row - ty * kTileSize) * tw) * bpp;
        const std::size_t to = ((col0 - rect.x) + static_cast<std::size_t>(row - rect.y) * rect.width) * bpp;
        std::memcpy(out.data() + to, tile.data() + from, span_bytes);
      }
    }
  }
  return out;
}

void set_layer_tile(LayerTileMap& map, const LayerTileKey& key, TileBytes tile) {
  if (tile) {
    map.insert_or_assign(key, std::move(tile));
  } else {
    map.erase(key);
  }
}

std::expected<void, EngineError> commit_layer_tile(LayerTileMap& map, const LayerTileKey& key,
                                                   std::vector<std::byte> tile, std::span<const std::byte> base,
                                                   std::uint32_t width, std::uint32_t height) {
  auto base_tile = copy_layer_tile(base, width, height, key.tx, key.ty);
  if (!base_tile) return std::unexpected(base_tile.error());
  if (*base_tile == tile) {
    set_layer_tile(map, key, nullptr);
  } else {
    set_layer_tile(map, key, std::make_shared<const std::vector<std::byte>>(std::move(tile)));
  }
  return {};
}

}  // namespace orvo::engine::layers
