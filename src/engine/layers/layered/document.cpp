#include "engine/layers/layered/document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/layers/layered/layer_checks.h"

namespace orvo::engine::layers {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}

EngineError invalid(std::string text) { return EngineError::invalid_parameter(std::move(text)); }

thread_local std::uint64_t t_lod_pixels_reduced = 0;

const Layer* find_layer(std::span<const Layer> layers, std::uint64_t source_asset_id) {
  for (const Layer& l : layers) {
    if (l.source_asset_id == source_asset_id) return &l;
  }
  return nullptr;
}

// First output index whose box [e[i], e[i+1]) ends after `begin`, and the last
// whose box starts before `end`.
std::pair<std::uint32_t, std::uint32_t> boxes_meeting(const std::vector<std::uint32_t>& e,
                                                      std::uint32_t begin, std::uint32_t end) {
  const auto first = std::upper_bound(e.begin() + 1, e.end(), begin) - (e.begin() + 1);
  const auto last = std::lower_bound(e.begin(), e.end() - 1, end) - e.begin() - 1;
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

std::vector<WindowTile> window_tiles(const LayerTileMap& tiles, std::uint64_t id, std::uint32_t x0,
                                     std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  std::vector<WindowTile> out;
  if (x1 <= x0 || y1 <= y0) return out;
  for (std::uint32_t ty = y0 / kTileSize; ty <= (y1 - 1) / kTileSize; ++ty) {
    for (std::uint32_t tx = x0 / kTileSize; tx <= (x1 - 1) / kTileSize; ++tx) {
      const auto it = tiles.find(LayerTileKey{id, tx, ty});
      out.push_back(WindowTile{tx, ty, it == tiles.end() ? nullptr : it->second});
    }
  }
  return out;
}

bool same_buffer(const std::weak_ptr<const std::vector<std::byte>>& w, const PixelBuffer& s) {
  return !w.owner_before(s) && !s.owner_before(w);
}

}  // namespace

std::uint64_t lod_window_pixels_reduced() { return t_lod_pixels_reduced; }

// --- Group errors and small errors -------------------------------------------------------

std::string_view LayerGroupError::wire_name() const {
  switch (kind) {
    case Kind::NoLayers:
      return "group_no_layers";
    case Kind::UnknownLayer:
      return "group_unknown_layer";
    case Kind::UnknownGroup:
      return "group_unknown_group";
    case Kind::DuplicateLayer:
      return "group_duplicate_layer";
    case Kind::CrossesBoundary:
      return "group_crosses_boundary";
    case Kind::AlreadyGrouped:
      return "group_already_grouped";
    case Kind::TooDeep:
      return "group_too_deep";
    case Kind::TooMany:
      return "group_too_many";
    case Kind::InvalidName:
      return "group_invalid_name";
    case Kind::Locked:
      return "group_locked";
    case Kind::IndexOutOfBounds:
      return "group_index_out_of_bounds";
    case Kind::Invariant:
      return "group_invariant";
  }
  return "group_invariant";
}

std::string LayerGroupError::detail() const {
  switch (kind) {
    case Kind::NoLayers:
      return "no layers to group";
    case Kind::UnknownLayer:
      return fmt::format("layer {} not found", id);
    case Kind::UnknownGroup:
      return fmt::format("group {} not found", id);
    case Kind::DuplicateLayer:
      return fmt::format("layer {} listed twice", id);
    case Kind::CrossesBoundary:
      return fmt::format("selection partly overlaps group {}", id);
    case Kind::AlreadyGrouped:
      return "these layers are already in one group";
    case Kind::TooDeep:
      return fmt::format("groups nest deeper than {} levels", 8);
    case Kind::TooMany:
      return fmt::format("more than {} groups", 1024);
    case Kind::InvalidName:
      return fmt::format("invalid group name: {}", text);
    case Kind::Locked:
      return fmt::format("group {} is locked", id);
    case Kind::IndexOutOfBounds:
      return "target index out of bounds";
    case Kind::Invariant:
      return fmt::format("group structure invalid: {}", text);
  }
  return {};
}

EngineError engine_error_from_group_error(const LayerGroupError& error) {
  return invalid(fmt::format("{}: {}", error.wire_name(), error.detail()));
}

std::expected<std::string, EngineError> validate_layer_name(std::string_view name) {
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::unexpected(invalid("layer name is empty"));
  const auto last = name.find_last_not_of(" \t\r\n");
  const std::string_view trimmed = name.substr(first, last - first + 1);
  std::size_t chars = 0;
  for (const char c : trimmed) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      return std::unexpected(invalid("layer name contains control characters"));
    if ((u & 0xC0) != 0x80) ++chars;
  }
  if (chars > 255) return std::unexpected(invalid("layer name is longer than 255 characters"));
  return std::string(trimmed);
}

std::expected<std::string, LayerGroupError> validate_group_name(std::string_view name) {
  auto checked = validate_layer_name(name);
  if (!checked) {
    return std::unexpected(
        LayerGroupError{LayerGroupError::Kind::InvalidName, 0, checked.error().display()});
  }
  return std::move(*checked);
}

EngineError psd_curves_case_unsupported_error() {
  return EngineError::unsupported_operation("files.psd.curves_case_unsupported");
}
EngineError psd_curves_read_only_error() {
  return EngineError::unsupported_operation("files.psd.curves_read_only");
}
EngineError native_layered_open_unsupported_error() {
  return EngineError::unsupported_native_layer_source(
      "Native layered open unsupported: source format or decode unavailable");
}
EngineError below_assembly_overflow_error() { return invalid("Below assembly size overflow"); }

std::string tone_scope_json(ToneScope scope) {
  return scope == ToneScope::below ? "\"below\"" : "\"layer\"";
}

// --- Model -----------------------------------------------------------------------------------

LayeredDocument LayeredDocument::make(LayerStack stack, RasterMap rasters) {
  LayeredDocument d;
  d.stack = std::move(stack);
  d.rasters = std::move(rasters);
  d.raster_store = std::make_shared<LockedRasterStore>();
  d.decode_cache = std::make_shared<LockedDecodeCache>();
  return d;
}

std::expected<void, EngineError> LayeredDocument::validate(const LayerStack& stack) {
  if (stack.width == 0 || stack.height == 0)
    return std::unexpected(invalid("zero canvas dimension"));
  std::unordered_set<std::uint64_t> ids;
  for (const Layer& layer : stack.layers) {
    if (!ids.insert(layer.id).second) return std::unexpected(invalid("duplicate layer id"));
    if (layer.psd_curves) {
      if (auto r = check_psd_curves_layer(layer); !r) return r;
    } else if (layer.size[0] == 0 || layer.size[1] == 0) {
      return std::unexpected(invalid("zero layer dimension"));
    }
    if (!std::isfinite(layer.opacity) || layer.opacity < 0.0f || layer.opacity > 1.0f) {
      return std::unexpected(invalid("opacity must be finite within 0..1"));
    }
    if (layer.mask &&
        layer.mask->size() != static_cast<std::uint64_t>(layer.size[0]) * layer.size[1]) {
      return std::unexpected(invalid("mask dimensions differ from layer"));
    }
    if (layer.tone_scope == ToneScope::below) {
      if (auto r = check_below_scope_layer(layer); !r) return r;
    }
    if (auto r = check_raster_effects(layer.display_effects); !r) return r;
    if (auto r = layer.tone.validate(); !r) return r;
  }
  return {};
}

SampleDepth LayeredDocument::deepest_layer_depth(const LayerStack& stack,
                                                 const RasterMap& rasters) {
  SampleDepth deepest = SampleDepth::U8;
  for (const Layer& layer : stack.layers) {
    const auto it = rasters.find(layer.source_asset_id);
    if (it == rasters.end()) continue;
    if (const auto d = it->second.sample_depth(); d && *d > deepest) deepest = *d;
  }
  return deepest;
}

// --- Window reads ---------------------------------------------------------------------------

std::expected<std::vector<std::byte>, EngineError> LayeredDocument::stored_layer_window(
    std::uint64_t source_asset_id, const LayerTileMap& tiles, WindowRect rect) const {
  const auto halo = raster_store ? raster_store->halo_window(source_asset_id) : std::nullopt;
  if (!halo) {
    if (const auto f = frequency_layers.find(source_asset_id);
        f != frequency_layers.end() && f->second) {
      return f->second->read_window(PixelRect{rect.x, rect.y, rect.width, rect.height});
    }
  }
  const auto it = rasters.find(source_asset_id);
  if (it == rasters.end()) return std::unexpected(EngineError::source_missing());
  const LayerRaster& raster = it->second;
  if (halo) {
    if (rect.x < halo->x) return std::unexpected(invalid("affine halo window x missing"));
    if (rect.y < halo->y) return std::unexpected(invalid("affine halo window y missing"));
    static const LayerTileMap no_tiles;
    return read_layer_region(
        no_tiles, source_asset_id, raster.bytes(), raster.width, raster.height,
        PixelRect{rect.x - halo->x, rect.y - halo->y, rect.width, rect.height});
  }
  return read_layer_region(tiles, source_asset_id, raster.bytes(), raster.width, raster.height,
                           PixelRect{rect.x, rect.y, rect.width, rect.height});
}

std::expected<std::vector<std::byte>, EngineError> LayeredDocument::lod_layer_window(
    std::span<const Layer> layers, std::uint64_t source_asset_id, const LayerTileMap& tiles,
    WindowRect rect, std::uint32_t level) const {
  const Layer* layer = find_layer(layers, source_asset_id);
  const auto found = rasters.find(source_asset_id);
  if (!layer || found == rasters.end()) return std::unexpected(EngineError::source_missing());
  const LayerRaster& raster = found->second;
  const auto halo = raster_store ? raster_store->halo_window(source_asset_id) : std::nullopt;
  if ((raster.width != layer->size[0] || raster.height != layer->size[1]) && !halo) {
    return std::unexpected(invalid("Layer source dimensions differ from declared size"));
  }
  if ((!halo && frequency_layers.contains(source_asset_id)) || level >= 16) {
    return read_layer_lod_window(*this, layers, source_asset_id, tiles, rect, level);
  }
  const std::uint64_t s = lod_scale(level);
  const LodPlacement place =
      lod_placement(layer->offset[0], layer->offset[1], layer->size[0], layer->size[1], level);
  if (static_cast<std::uint64_t>(rect.x) + rect.width > kMaxU32)
    return std::unexpected(invalid("LOD request x overflow"));
  if (static_cast<std::uint64_t>(rect.y) + rect.height > kMaxU32)
    return std::unexpected(invalid("LOD request y overflow"));
  if (rect.width == 0 || rect.height == 0 || rect.x + rect.width > place.extent_width ||
      rect.y + rect.height > place.extent_height) {
    return std::unexpected(invalid("LOD request outside layer"));
  }
  const auto depth = raster.sample_depth();
  if (!depth) return std::unexpected(depth.error());
  const std::size_t bpp = bytes_per_pixel(*depth);
  const auto bx = lod_edges(place.x0 + rect.x, rect.width, layer->offset[0], layer->size[0], s);
  const auto by = lod_edges(place.y0 + rect.y, rect.height, layer->offset[1], layer->size[1], s);
  auto tile_list =
      window_tiles(tiles, source_asset_id, bx.front(), bx.back(), by.front(), by.back());
  const bool cacheable = static_cast<std::uint64_t>(rect.width) * rect.height >= 4096;
  const LodWindowKey key{source_asset_id, level,          layer->offset[0], layer->offset[1],
                         layer->size[0],  layer->size[1], rect.x,           rect.y,
                         rect.width,      rect.height};

  // Reduces output columns [c0, c1] and rows [r0, r1] into `out`.
  auto compute = [&](std::vector<std::byte>& out, std::uint32_t c0, std::uint32_t c1,
                     std::uint32_t r0, std::uint32_t r1) -> std::expected<void, EngineError> {
    const WindowRect src{bx[c0], by[r0], bx[c1 + 1] - bx[c0], by[r1 + 1] - by[r0]};
    auto pixels = stored_layer_window(source_asset_id, tiles, src);
    if (!pixels) return std::unexpected(pixels.error());
    const BoxSource box{*pixels, src.width, src.height, src.x, src.y};
    box_reduce_window(box, *depth, bx, by, c0, c1 + 1, r0, r1 + 1, out.data(), rect.width);
    t_lod_pixels_reduced += static_cast<std::uint64_t>(c1 - c0 + 1) * (r1 - r0 + 1);
    return {};
  };

  std::optional<LodWindowEntry> cached;
  if (cacheable) {
    std::lock_guard lock(raster_store->mutex);
    cached = raster_store->store.lod_windows.take(key);
  }
  std::vector<std::byte> out;
  bool reused = false;
  if (cached && same_buffer(cached->raster, raster.pixels) &&
      cached->raster_length == raster.byte_len() &&
      cached->pixels.size() == static_cast<std::uint64_t>(rect.width) * rect.height * bpp &&
      cached->tiles.size() == tile_list.size() &&
      std::equal(
          cached->tiles.begin(), cached->tiles.end(), tile_list.begin(),
          [](const WindowTile& a, const WindowTile& b) { return a.tx == b.tx && a.ty == b.ty; })) {
    out = std::move(cached->pixels);
    for (std::size_t k = 0; k < tile_list.size(); ++k) {
      if (cached->tiles[k].handle == tile_list[k].handle) continue;
      const std::uint32_t tx0 = std::max(tile_list[k].tx * kTileSize, bx.front());
      const std::uint32_t tx1 = std::min(tile_list[k].tx * kTileSize + kTileSize, bx.back());
      const std::uint32_t ty0 = std::max(tile_list[k].ty * kTileSize, by.front());
      const std::uint32_t ty1 = std::min(tile_list[k].ty * kTileSize + kTileSize, by.back());
      const auto [c0, c1] = boxes_meeting(bx, tx0, tx1);
      const auto [r0, r1] = boxes_meeting(by, ty0, ty1);
      if (auto r = compute(out, c0, c1, r0, r1); !r) return std::unexpected(r.error());
    }
    reused = true;
  }
  if (!reused) {
    const auto len = check_layer_decode_size(rect.width, rect.height, *depth);
    if (!len) return std::unexpected(len.error());
    out.assign(static_cast<std::size_t>(*len), std::byte{0});
    if (auto r = compute(out, 0, rect.width - 1, 0, rect.height - 1); !r)
      return std::unexpected(r.error());
  }
  if (cacheable) {
    LodWindowEntry entry{key, std::move(tile_list), raster.pixels, raster.byte_len(), out};
    std::lock_guard lock(raster_store->mutex);
    raster_store->store.lod_windows.insert(std::move(entry));
  }
  return out;
}

std::expected<std::vector<std::byte>, EngineError> read_layer_lod_window(
    const LayeredDocument& document, std::span<const Layer> layers, std::uint64_t source_asset_id,
    const LayerTileMap& tiles, WindowRect rect, std::uint32_t level) {
  const Layer* layer = find_layer(layers, source_asset_id);
  if (!layer || document.rasters.empty()) return std::unexpected(EngineError::source_missing());
  const auto found = document.rasters.find(source_asset_id);
  if (found == document.rasters.end()) return std::unexpected(EngineError::source_missing());
  const LayerRaster& raster = found->second;
  if ((raster.width != layer->size[0] || raster.height != layer->size[1]) &&
      !(document.raster_store && document.raster_store->halo_window(source_asset_id))) {
    return std::unexpected(invalid("Layer source dimensions differ from declared size"));
  }
  level = std::min(level, kMaxLodLevel);
  const std::uint64_t s = lod_scale(level);
  const LodPlacement place =
      lod_placement(layer->offset[0], layer->offset[1], layer->size[0], layer->size[1], level);
  if (static_cast<std::uint64_t>(rect.x) + rect.width > kMaxU32)
    return std::unexpected(invalid("LOD request x overflow"));
  if (static_cast<std::uint64_t>(rect.y) + rect.height > kMaxU32)
    return std::unexpected(invalid("LOD request y overflow"));
  if (rect.width == 0 || rect.height == 0 || rect.x + rect.width > place.extent_width ||
      rect.y + rect.height > place.extent_height) {
    return std::unexpected(invalid("LOD request outside layer"));
  }
  const auto bx = lod_edges(place.x0 + rect.x, rect.width, layer->offset[0], layer->size[0], s);
  const auto by = lod_edges(place.y0 + rect.y, rect.height, layer->offset[1], layer->size[1], s);
  const WindowRect src{bx.front(), by.front(), bx.back() - bx.front(), by.back() - by.front()};
  auto pixels = document.stored_layer_window(source_asset_id, tiles, src);
  if (!pixels) return std::unexpected(pixels.error());
  const auto depth = raster.sample_depth();
  if (!depth) return std::unexpected(depth.error());
  const auto len = check_layer_decode_size(rect.width, rect.height, *depth);
  if (!len) return std::unexpected(len.error());
  std::vector<std::byte> out(static_cast<std::size_t>(*len));
  const BoxSource box{*pixels, src.width, src.height, src.x, src.y};
  box_reduce_window(box, *depth, bx, by, 0, rect.width, 0, rect.height, out.data(), rect.width);
  t_lod_pixels_reduced += static_cast<std::uint64_t>(rect.width) * rect.height;
  return out;
}

std::optional<std::vector<std::byte>> LayeredDocument::copy_layer_rect(
    const RasterMap& rasters, std::uint64_t source_asset_id, WindowRect rect) {
  const auto it = rasters.find(source_asset_id);
  if (it == rasters.end()) return std::nullopt;
  const auto depth = it->second.sample_depth();
  if (!depth) return std::nullopt;
  const std::uint64_t bpp = bytes_per_pixel(*depth);
  const auto bytes = it->second.bytes();
  const std::uint64_t row_len = bpp * rect.width;
  std::vector<std::byte> out;
  out.reserve(static_cast<std::size_t>(row_len * rect.height));
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    const std::uint64_t start =
        bpp * ((static_cast<std::uint64_t>(rect.y) + y) * it->second.width + rect.x);
    if (start > bytes.size() || row_len > bytes.size() - start) return std::nullopt;
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(start + row_len));
  }
  return out;
}

// --- Window sources ------------------------------------------------------------------------

namespace {
std::optional<std::vector<std::byte>> read_through(std::uint32_t level,
                                                   const LayeredDocument& document,
                                                   const LayerTileMap& tiles,
                                                   std::span<const Layer> layers, std::uint64_t id,
                                                   WindowRect rect,
                                                   std::optional<EngineError>& slot) {
  auto r = level != 0 ? document.lod_layer_window(layers, id, tiles, rect, level)
                      : document.stored_layer_window(id, tiles, rect);
  if (!r) {
    slot = r.error();
    return std::nullopt;
  }
  return std::move(*r);
}
}  // namespace

std::optional<std::vector<std::byte>> LayerWindowSource::read_window(std::uint64_t source_asset_id,
                                                                     WindowRect rect) {
  return read_through(level_, document_, tiles_, layers_, source_asset_id, rect, error_);
}

std::optional<std::vector<std::byte>> CachedLayerWindowSource::read_window(
    std::uint64_t source_asset_id, WindowRect rect) {
  if (stop_ && stop_()) return std::nullopt;
  return inner_.read_window(source_asset_id, rect);
}

std::optional<std::vector<std::byte>> RuntimeLayerWindowSource::read_window(
    std::uint64_t source_asset_id, WindowRect rect) {
  if (stop_ && stop_()) return std::nullopt;
  const auto& p = *prepared_;
  return read_through(p.level, p.document, p.tiles, p.layers, source_asset_id, rect, error_);
}

std::optional<std::vector<std::byte>> RuntimeLayerWindowSource::read_window_noting_float(
    std::uint64_t source_asset_id, WindowRect rect, bool& float_seen) {
  auto r = read_window(source_asset_id, rect);
  if (r && r->size() == static_cast<std::uint64_t>(rect.width) * rect.height * 16)
    float_seen = true;
  return r;
}

// --- Memory accounting ----------------------------------------------------------------------

std::uint64_t LayeredDocument::retained_bytes() const {
  std::unordered_set<const void*> seen;
  std::uint64_t raster_bytes = 0;
  for (const auto& [id, raster] : rasters) {
    seen.insert(raster.pixels.get());
    raster_bytes = sat_add(raster_bytes, raster.byte_len());
  }
  std::uint64_t side_buffers = 0;
  for (const auto& [id, entry] : layer_side_entries) {
    if (entry && entry->original && seen.insert(entry->original.get()).second) {
      side_buffers = sat_add(side_buffers, entry->original->size());
    }
  }
  std::uint64_t total =
      sat_add(local_mask_registry.retained_bytes(), sat_add(side_buffers, raster_bytes));
  if (preserved_retouch) {
    std::uint64_t kept = 0;
    for (const auto& buffer : preserved_retouch->rasters) {
      if (buffer && seen.insert(buffer.get()).second) kept = sat_add(kept, buffer->size());
    }
    kept = sat_add(kept, preserved_retouch->section_json.size());
    total = sat_add(total, kept);
  }
  for (const auto& [id, entry] : layer_side_entries) {
    if (!entry) continue;
    if (entry->retouch_recipe_bytes) total = sat_add(total, *entry->retouch_recipe_bytes);
    for (const auto& area : entry->skin_areas) {
      total = sat_add(total, 208);
      total = sat_add(total, area.first);
      total = sat_add(total, area.second > kMaxU64 / 2 ? kMaxU64 : 2 * area.second);
    }
    if (entry->protection_mask) total = sat_add(total, entry->protection_mask->size());
    total = sat_add(total, entry->faces > kMaxU64 / 64 ? kMaxU64 : 64 * entry->faces);
    total =
        sat_add(total, entry->face_selection > kMaxU64 / 68 ? kMaxU64 : 68 * entry->face_selection);
  }
  for (const auto& [id, record] : red_eye_state) {
    if (!record) continue;
    total = sat_add(total, 80);
    total = sat_add(total, record->corrections > kMaxU64 / 32 ? kMaxU64 : 32 * record->corrections);
    for (const auto& patch : record->patches)
      total = sat_add(total, sat_add(32, patch ? patch->size() : 0));
  }
  std::unordered_set<const void*> states;
  for (const auto& [id, binding] : frequency_layers) {
    if (!binding) continue;
    for (const auto& [identity, bytes] : binding->retained_states()) {
      if (states.insert(identity).second) total = sat_add(total, bytes);
    }
  }
  return total;
}

std::expected<void, EngineError> ensure_full_layer_copy_fits(const LayeredDocument& document,
                                                             std::uint64_t bytes) {
  if (sat_add(document.retained_bytes(), bytes) > kFullLayerCopyLimit) {
    return std::unexpected(
        invalid("Not enough memory for another full-layer copy; save, then delete layers or "
                "history-heavy edits first"));
  }
  return {};
}

std::optional<LayeredDocument> LayeredDocument::prune_unreferenced(
    const std::set<std::uint64_t>& referenced) const {
  const auto& masks = local_mask_registry.rasters();
  const auto& sources = local_mask_registry.local_sources();
  bool must = false;
  if (referenced.empty()) {
    must = !rasters.empty() || !masks.empty() || !sources.empty();
  } else {
    auto missing = [&](const auto& map) {
      return std::ranges::any_of(map, [&](const auto& e) { return !referenced.contains(e.first); });
    };
    must = missing(rasters) || missing(masks) || missing(sources);
  }
  if (!must) return std::nullopt;
  LayeredDocument copy = *this;
  auto drop = [&](auto& map) {
    std::erase_if(map, [&](const auto& e) { return !referenced.contains(e.first); });
  };
  drop(copy.rasters);
  drop(copy.frequency_layers);
  drop(copy.layer_side_entries);
  drop(copy.red_eye_state);
  copy.local_mask_registry.retain_referenced(referenced);
  copy.raster_store = std::make_shared<LockedRasterStore>();
  copy.decode_cache = std::make_shared<LockedDecodeCache>();
  return copy;
}

std::expected<void, EngineError> check_original_colour_leases(const OriginalColourLeases& leases,
                                                              const LayeredDocument& document) {
  std::uint64_t charge = document.retained_bytes();
  for (const Layer& layer : document.stack.layers) {
    if (!layer.mask) continue;
    if (charge > kMaxU64 - layer.mask->size()) {
      return std::unexpected(invalid("Original-colour PSD mask charge overflow"));
    }
    charge += layer.mask->size();
  }
  const auto& first = leases.pixels;
  const auto& second = leases.staging;
  if (!first.budget() || !second.budget()) {
    return std::unexpected(invalid("Original-colour PSD allocation leases are not valid"));
  }
  const auto a = first.budget()->snapshot();
  const auto b = second.budget()->snapshot();
  const bool valid = first.bytes() >= charge && a.bytes >= first.bytes() &&
                     a.max_bytes >= a.bytes && a.max_bytes <= 2'147'483'648ull &&
                     b.bytes >= second.bytes() && b.max_bytes >= b.bytes &&
                     b.max_bytes <= 33'554'432ull && !leases.plan.empty();
  if (!valid)
    return std::unexpected(invalid("Original-colour PSD allocation leases are not valid"));
  return {};
}

// --- Level stacks and reduced layer sets -----------------------------------------------

std::expected<std::variant<LayeredDocument::LevelStackHit, LevelStackEntry>, EngineError>
LayeredDocument::decode_layer_source(const LayerStack& layers, std::uint32_t level) const {
  {
    std::lock_guard lock(decode_cache->mutex);
    if (auto hit = decode_cache->cache.find(layers, level)) return LevelStackHit{std::move(hit)};
  }
  if (level == 0) {
    auto stack = std::make_shared<const LayerStack>(layers);
    LevelStackEntry entry{std::nullopt, stack, 0};
    if (estimate_level_stack_cache_bytes(layers.layers, *stack) == 0) {
      entry.key = LevelStackKey{layers.layers, layers.width, layers.height, 0};
    }
    return entry;
  }
  const std::uint64_t s = lod_scale(level);
  auto reduced = std::make_shared<LayerStack>();
  reduced->width =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(layers.width) + s - 1) / s);
  reduced->height =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(layers.height) + s - 1) / s);
  if (rasters.empty()) {
    for (const Layer& l : layers.layers) {
      if (!l.psd_curves) return std::unexpected(EngineError::source_missing());
    }
  }
  std::uint64_t masks = 0;
  reduced->layers = layers.layers;
  for (Layer& l : reduced->layers) {
    if (l.psd_curves) continue;
    const auto it = rasters.find(l.source_asset_id);
    if (it == rasters.end()) return std::unexpected(EngineError::source_missing());
    if ((it->second.width != l.size[0] || it->second.height != l.size[1]) &&
        !raster_store->halo_window(l.source_asset_id)) {
      return std::unexpected(invalid("Layer source dimensions differ from declared size"));
    }
    const LodPlacement place = lod_placement(l.offset[0], l.offset[1], l.size[0], l.size[1], level);
    if (auto r = check_layer_decode_size(place.width(), place.height(), SampleDepth::U8); !r) {
      return std::unexpected(r.error());
    }
    const auto w = static_cast<std::uint32_t>(place.width());
    const auto h = static_cast<std::uint32_t>(place.height());
    if (l.mask) {
      const auto xe = lod_edges(place.x0, w, l.offset[0], l.size[0], s);
      const auto ye = lod_edges(place.y0, h, l.offset[1], l.size[1], s);
      std::vector<std::uint8_t> m(static_cast<std::size_t>(w) * h);
      for (std::uint32_t j = 0; j < h; ++j) {
        for (std::uint32_t i = 0; i < w; ++i) {
          std::uint64_t sum = 0;
          const std::uint64_t n =
              static_cast<std::uint64_t>(xe[i + 1] - xe[i]) * (ye[j + 1] - ye[j]);
          for (std::uint32_t y = ye[j]; y < ye[j + 1]; ++y) {
            for (std::uint32_t x = xe[i]; x < xe[i + 1]; ++x)
              sum += (*l.mask)[static_cast<std::size_t>(y) * l.size[0] + x];
          }
          m[static_cast<std::size_t>(j) * w + i] =
              n == 0 ? 0 : static_cast<std::uint8_t>((sum + n / 2) / n);
        }
      }
      l.mask = std::move(m);
      ++masks;
    }
    if (auto r = check_raster_effects(l.display_effects); !r) return std::unexpected(r.error());
    if (!l.display_effects.empty()) {
      if (level > kMaxLodLevel) return std::unexpected(invalid("raster effect level exceeds 32"));
      const auto f = static_cast<float>(s);
      if (auto& sh = l.display_effects.shadow) {
        sh->offset_x /= f;
        sh->offset_y /= f;
        sh->blur_sigma /= f;
      }
      if (auto& ol = l.display_effects.outline) ol->width /= f;
    }
    l.offset = {static_cast<std::int32_t>(place.x0), static_cast<std::int32_t>(place.y0)};
    l.size = {w, h};
  }
  return LevelStackEntry{LevelStackKey{layers.layers, layers.width, layers.height, level},
                         std::move(reduced), masks};
}

std::expected<LodLayerSet, EngineError> LayeredDocument::reduce_for_level(
    const LayerStack& layers, std::uint32_t level) const {
  auto decoded = decode_layer_source(layers, level);
  if (!decoded) return std::unexpected(decoded.error());
  LodLayerSet set;
  if (auto* hit = std::get_if<LevelStackHit>(&*decoded)) {
    set.decoded = hit->stack;
  } else {
    std::lock_guard lock(decode_cache->mutex);
    set.decoded = decode_cache->cache.admit(std::move(std::get<LevelStackEntry>(*decoded)));
  }
  if (level == 0) {
    set.rasters = rasters;
    return set;
  }
  for (const Layer& l : layers.layers) {
    if (l.psd_curves) continue;
    const auto it = rasters.find(l.source_asset_id);
    if (it == rasters.end()) return std::unexpected(EngineError::source_missing());
    const LayerRaster& raster = it->second;
    const LodPlacement place = lod_placement(l.offset[0], l.offset[1], l.size[0], l.size[1], level);
    if (auto r = check_layer_decode_size(place.width(), place.height(), SampleDepth::U8); !r) {
      return std::unexpected(r.error());
    }
    const auto w = static_cast<std::uint32_t>(place.width());
    const auto h = static_cast<std::uint32_t>(place.height());
    const ReducedRasterKey key{l.source_asset_id, level,       l.size[0],
                               l.size[1],         l.offset[0], l.offset[1]};
    PixelBuffer pixels;
    {
      std::lock_guard lock(raster_store->mutex);
      if (const auto r = raster_store->store.reduced_rasters.find(key);
          r != raster_store->store.reduced_rasters.end()) {
        pixels = r->second.first;
      }
    }
    if (!pixels) {
      const auto depth = raster.sample_depth();
      if (!depth) return std::unexpected(depth.error());
      const LodPlacement own =
          lod_placement(l.offset[0], l.offset[1], raster.width, raster.height, level);
      auto bytes = reduce_layer_raster(raster, *depth, own.width(), own.height(), own.x0, own.y0,
                                       l.offset[0], l.offset[1], level);
      if (!bytes) return std::unexpected(bytes.error());
      if (own.width() != w || own.height() != h) {
        return std::unexpected(invalid("LOD reducer dimensions differ from scaled layer"));
      }
      const auto got = depth_from_length(bytes->size(), w, h);
      if (!got)
        return std::unexpected(
            invalid("LOD reducer raster length differs from RGBA8/RGBA16/RGBA32f size"));
      if (*got != *depth) return std::unexpected(invalid("LOD reducer depth differs from source"));
      pixels = share_pixels(std::move(*bytes));
    }
    const std::uint64_t len = pixels->size();
    set.entries.push_back(LodLayerEntry{l.source_asset_id, l.size[0], l.size[1], level, l.offset[0],
                                        l.offset[1], pixels, len, w, h});
    set.rasters.insert_or_assign(l.source_asset_id, LayerRaster{pixels, w, h});
  }
  return set;
}

}  // namespace orvo::engine::layers
