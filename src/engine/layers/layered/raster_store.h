#pragma once
// The per-document stores behind window reads: the raster store (halo
// windows left by transform baking, the cache of reduced layer windows and
// the reduced rasters of the retouch preview) and the cache of level stacks.
// Both are plain mutex-guarded values shared by every copy of a document: a
// holder that throws leaves them usable, and nobody holds a lock while pixels
// are read or reduced.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/layers/layer_record.h"
#include "engine/layers/layered/raster.h"
#include "engine/layers/tiles.h"

namespace orvo::engine::layers {

inline constexpr std::uint64_t kRasterStoreByteLimit = 268'435'456;
inline constexpr std::size_t kLodWindowCacheEntries = 24;
inline constexpr std::uint64_t kLodWindowCacheBytes = 100'663'296;
inline constexpr std::uint64_t kDecodeCacheBudget = 134'217'728;
inline constexpr std::size_t kDecodeCacheEntries = 4;

// The part of a baked layer that its stored raster holds, relative to the
// layer's top-left pixel.
struct HaloWindow {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const HaloWindow&) const = default;
};

struct LodWindowKey {
  std::uint64_t source_asset_id = 0;
  std::uint32_t level = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t request_x = 0;
  std::uint32_t request_y = 0;
  std::uint32_t request_width = 0;
  std::uint32_t request_height = 0;
  bool operator==(const LodWindowKey&) const = default;
};

// One 256 x 256 tile under a window's source rectangle and its edit, if any.
struct WindowTile {
  std::uint32_t tx = 0;
  std::uint32_t ty = 0;
  TileBytes handle;
};

struct LodWindowEntry {
  LodWindowKey key;
  std::vector<WindowTile> tiles;
  std::weak_ptr<const std::vector<std::byte>> raster;  // identity only
  std::uint64_t raster_length = 0;
  std::vector<std::byte> pixels;
  std::uint64_t bytes() const { return pixels.size(); }
};

// Reduced windows, the last used first, bounded by entries and bytes.
class LodWindowCache {
 public:
  std::optional<LodWindowEntry> take(const LodWindowKey& key);
  // Keeps nothing over the byte bound; otherwise inserts at the front and
  // drops from the back while over 24 entries or 96 MiB.
  void insert(LodWindowEntry entry);
  std::size_t size() const { return entries_.size(); }
  std::uint64_t bytes() const { return bytes_; }
  bool contains(const LodWindowKey& key) const;

 private:
  std::list<LodWindowEntry> entries_;
  std::uint64_t bytes_ = 0;
};

struct ReducedRasterKey {
  std::uint64_t source_asset_id = 0;
  std::uint32_t level = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  auto operator<=>(const ReducedRasterKey&) const = default;
};

struct LayerRasterStore {
  std::unordered_map<std::uint64_t, HaloWindow> halo_windows;
  LodWindowCache lod_windows;
  // Filled by the retouch preview's reduced-document builder; read here only.
  std::map<ReducedRasterKey, std::pair<PixelBuffer, std::uint64_t>> reduced_rasters;
  std::vector<ReducedRasterKey> reduced_use_order;
  std::uint64_t reduced_bytes = 0;
  std::uint64_t byte_limit = kRasterStoreByteLimit;
};

struct LockedRasterStore {
  mutable std::mutex mutex;
  LayerRasterStore store;
  std::optional<HaloWindow> halo_window(std::uint64_t source_asset_id) const;
};

// The canvas and the layers in stacking order (index 0 at the bottom).
struct LayerStack {
  std::vector<Layer> layers;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const LayerStack&) const = default;
};

struct LevelStackKey {
  std::vector<Layer> layers;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t level = 0;
  bool operator==(const LevelStackKey&) const = default;
};

// A level stack ready for admission: with a key it may be cached; without
// one it only marks its stack as last used.
struct LevelStackEntry {
  std::optional<LevelStackKey> key;
  std::shared_ptr<const LayerStack> stack;
  std::uint64_t reduced_masks = 0;
};

// The charge of a level stack: (key layers + stack layers) x 920 + 64 plus
// each layer's retained bytes, saturating.
std::uint64_t level_stack_charge(const std::vector<Layer>& key_layers, const LayerStack& stack);
// How many bytes of that charge would not fit the decode cache's budget.
std::uint64_t estimate_level_stack_cache_bytes(const std::vector<Layer>& layers,
                                               const LayerStack& stack);

class LayerDecodeCache {
 public:
  explicit LayerDecodeCache(std::uint64_t budget = kDecodeCacheBudget) : budget_(budget) {}
  // The cached stack of an equal key, if any (it becomes the last used).
  std::shared_ptr<const LayerStack> find(const LayerStack& stack, std::uint32_t level);
  std::shared_ptr<const LayerStack> admit(LevelStackEntry entry);
  std::size_t size() const { return entries_.size(); }
  std::uint64_t charged() const { return charged_; }
  std::uint64_t budget() const { return budget_; }

 private:
  struct Entry {
    LevelStackKey key;
    std::shared_ptr<const LayerStack> stack;
    std::uint64_t charge = 0;
  };
  std::vector<Entry> entries_;  // the last used at the end
  std::uint64_t charged_ = 0;
  std::uint64_t budget_;
};

struct LockedDecodeCache {
  mutable std::mutex mutex;
  LayerDecodeCache cache;
};

}  // namespace orvo::engine::layers
