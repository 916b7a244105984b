#include "native/bridge/native_pyramid.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/log.h"
#include "engine/limits/image_size.h"
#include "native/engine/pyramid.h"

namespace orvo::native {
namespace {

constexpr std::string_view kLogTarget = "orvo_native::pyramid";

std::atomic<uint64_t> g_next_identity{1};

}  // namespace

std::vector<LevelRecord> build_lod_levels(uint32_t width, uint32_t height, uint32_t tile_size,
                                          uint32_t level_count) {
  std::vector<LevelRecord> levels;
  if (tile_size == 0) return levels;
  levels.reserve(level_count);
  uint64_t w = width;
  uint64_t h = height;
  for (uint32_t i = 0; i < level_count; ++i) {
    LevelRecord r;
    r.index = static_cast<int32_t>(i);
    r.width = static_cast<uint32_t>(w);
    r.height = static_cast<uint32_t>(h);
    r.tiles_across = static_cast<uint32_t>((w + tile_size - 1) / tile_size);
    r.tiles_down = static_cast<uint32_t>((h + tile_size - 1) / tile_size);
    levels.push_back(r);
    w = std::max<uint64_t>(1, (w + 1) / 2);
    h = std::max<uint64_t>(1, (h + 1) / 2);
  }
  return levels;
}

NativePyramidHandle::~NativePyramidHandle() {
  if (handle_ != 0) pipeline::drop_pyramid(handle_);
}

std::expected<NativePyramid, std::string> open_native_pyramid(std::string_view path,
                                                              uint32_t tile_size) {
  try {
    if (path.empty() || path.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("native codec path is empty or contains NUL"));
    }
    if (tile_size < 1 || tile_size > kMaxPyramidTileSize) {
      return std::unexpected(
          fmt::format("native pyramid tile size must be 1..={}", kMaxPyramidTileSize));
    }
    const uint64_t raw_handle = pipeline::create_pyramid_from_path(path, tile_size);
    if (raw_handle == 0) {
      return std::unexpected(std::string("native pyramid could not decode the source"));
    }
    auto handle = std::make_shared<NativePyramidHandle>(raw_handle);

    const pipeline::PyramidMeta meta = pipeline::get_pyramid_meta(raw_handle);
    if (auto len = engine::limits::checked_image_byte_len(meta.width, meta.height, 4); !len) {
      return std::unexpected(len.error());
    }
    if (meta.tile_size != tile_size || meta.level_count < 1 || meta.level_count > kMaxPyramidLevels) {
      return std::unexpected(std::string("native pyramid returned invalid metadata"));
    }
    uint32_t expected_levels = 1;
    uint64_t w = meta.width;
    uint64_t h = meta.height;
    while (tile_size < w || tile_size < h) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      ++expected_levels;
    }
    if (meta.level_count != expected_levels) {
      return std::unexpected(std::string("native pyramid level count mismatch"));
    }
    auto description = std::make_shared<PyramidDescription>();
    description->levels = build_lod_levels(meta.width, meta.height, tile_size, meta.level_count);
    for (const LevelRecord& want : description->levels) {
      const pipeline::LevelMeta got =
          pipeline::get_level_meta(raw_handle, static_cast<uint32_t>(want.index));
      if (got.level != static_cast<uint32_t>(want.index) || got.width != want.width ||
          got.height != want.height || got.tiles_x != want.tiles_across ||
          got.tiles_y != want.tiles_down) {
        return std::unexpected(std::string("native pyramid level metadata mismatch"));
      }
    }
    description->width = meta.width;
    description->height = meta.height;
    description->tile_size = tile_size;
    description->identity = g_next_identity.fetch_add(1, std::memory_order_relaxed);
    return NativePyramid(std::move(handle), std::move(description));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("native pyramid: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("native pyramid: unknown exception"));
  }
}

std::optional<LevelRecord> NativePyramid::level(size_t index) const {
  if (index >= description_->levels.size()) return std::nullopt;
  return description_->levels[index];
}

std::expected<RawTile, RenderFailureKind> NativePyramid::read_tile(const TileKey& key) const {
  try {
    const PyramidDescription& d = *description_;
    if (key.pyramid_identity != d.identity) return std::unexpected(RenderFailureKind::IdentityMismatch);
    if (key.level >= d.levels.size() || key.column < 0) {
      return std::unexpected(RenderFailureKind::TileDecodeFailed);
    }
    const LevelRecord& l = d.levels[key.level];
    const uint32_t column = static_cast<uint32_t>(key.column);
    if (column >= l.tiles_across || key.row >= l.tiles_down) {
      return std::unexpected(RenderFailureKind::TileDecodeFailed);
    }
    const uint64_t x0 = uint64_t(column) * d.tile_size;
    const uint64_t y0 = uint64_t(key.row) * d.tile_size;
    const uint32_t tw = static_cast<uint32_t>(std::min<uint64_t>(l.width - x0, d.tile_size));
    const uint32_t th = static_cast<uint32_t>(std::min<uint64_t>(l.height - y0, d.tile_size));
    const auto len = engine::limits::checked_image_byte_len(tw, th, 4);
    if (!len) return std::unexpected(RenderFailureKind::TileDecodeFailed);
    std::vector<uint8_t> bytes = pipeline::get_tile(handle_->get(), key.level, column, key.row);
    if (bytes.empty() || bytes.size() != *len) {
      return std::unexpected(RenderFailureKind::TileDecodeFailed);
    }
    RawTile tile;
    tile.byte_length = bytes.size();
    tile.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    tile.level = key.level;
    tile.x = key.column;
    tile.y = key.row;
    tile.width = tw;
    tile.height = th;
    return tile;
  } catch (...) {
    return std::unexpected(RenderFailureKind::TileDecodeFailed);
  }
}

std::expected<FetchedTile, FetchFailure> NativePyramid::fetch_tile(const TileKey& key) const {
  auto tile = read_tile(key);
  if (!tile) {
    const SourceFailureKind kind = tile.error() == RenderFailureKind::IdentityMismatch
                                       ? SourceFailureKind::Identity
                                       : SourceFailureKind::TilePayload;
    return std::unexpected(FetchFailure{std::string(kPyramidFetchLabel), kind});
  }
  return FetchedTile{std::move(tile->bytes), tile->byte_length};
}

std::vector<uint32_t> NativePyramid::histogram(uint32_t step) const {
  std::string failure;
  try {
    const uint32_t s = std::clamp<uint32_t>(step, 1, description_->tile_size);
    std::vector<uint32_t> counts = pipeline::compute_pyramid_histogram(handle_->get(), s);
    if (counts.empty()) {
      failure = "native histogram: native codec returned an empty buffer";
    } else if (counts.size() != 768) {
      failure = "native histogram length mismatch";
    } else {
      return counts;
    }
  } catch (const std::exception& e) {
    failure = fmt::format("native histogram: {}", e.what());
  } catch (...) {
    failure = "native histogram: unknown exception";
  }
  ORVO_LOG_WARN(kLogTarget, "orvo-native: {}", failure);
  return {};
}

}  // namespace orvo::native
