#include "engine/layers/layered/raster_store.h"

#include <algorithm>
#include <limits>

#include "engine/layers/layered/lod.h"

namespace orvo::engine::layers {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  return (b != 0 && a > kMaxU64 / b) ? kMaxU64 : a * b;
}

bool same_key(const LevelStackKey& key, const LayerStack& stack, std::uint32_t level) {
  return key.level == level && key.width == stack.width && key.height == stack.height &&
         key.layers.size() == stack.layers.size() && key.layers == stack.layers;
}

}  // namespace

std::optional<LodWindowEntry> LodWindowCache::take(const LodWindowKey& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      LodWindowEntry e = std::move(*it);
      entries_.erase(it);
      bytes_ -= e.bytes();
      return e;
    }
  }
  return std::nullopt;
}

bool LodWindowCache::contains(const LodWindowKey& key) const {
  return std::ranges::any_of(entries_, [&](const LodWindowEntry& e) { return e.key == key; });
}

void LodWindowCache::insert(LodWindowEntry entry) {
  if (entry.bytes() > kLodWindowCacheBytes) return;
  bytes_ += entry.bytes();
  entries_.push_front(std::move(entry));
  while (entries_.size() > kLodWindowCacheEntries || bytes_ > kLodWindowCacheBytes) {
    bytes_ -= entries_.back().bytes();
    entries_.pop_back();
  }
}

std::optional<HaloWindow> LockedRasterStore::halo_window(std::uint64_t source_asset_id) const {
  std::lock_guard lock(mutex);
  const auto it = store.halo_windows.find(source_asset_id);
  if (it == store.halo_windows.end()) return std::nullopt;
  return it->second;
}

std::uint64_t level_stack_charge(const std::vector<Layer>& key_layers, const LayerStack& stack) {
  std::uint64_t charge = sat_add(sat_mul(sat_add(key_layers.size(), stack.layers.size()), 920), 64);
  for (const Layer& l : key_layers) charge = layer_retained_bytes(charge, l);
  for (const Layer& l : stack.layers) charge = layer_retained_bytes(charge, l);
  return charge;
}

std::uint64_t estimate_level_stack_cache_bytes(const std::vector<Layer>& layers,
                                               const LayerStack& stack) {
  const std::uint64_t charge = level_stack_charge(layers, stack);
  return charge > kDecodeCacheBudget ? charge - kDecodeCacheBudget : 0;
}

std::shared_ptr<const LayerStack> LayerDecodeCache::find(const LayerStack& stack,
                                                         std::uint32_t level) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (same_key(it->key, stack, level)) {
      Entry e = std::move(*it);
      entries_.erase(it);
      entries_.push_back(std::move(e));
      return entries_.back().stack;
    }
  }
  return nullptr;
}

std::shared_ptr<const LayerStack> LayerDecodeCache::admit(LevelStackEntry entry) {
  if (!entry.key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->stack == entry.stack) {
        Entry e = std::move(*it);
        entries_.erase(it);
        entries_.push_back(std::move(e));
        break;
      }
    }
    return entry.stack;
  }
  const LevelStackKey& key = *entry.key;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      Entry e = std::move(*it);
      entries_.erase(it);
      entries_.push_back(std::move(e));
      return entries_.back().stack;
    }
  }
  const std::uint64_t charge = level_stack_charge(key.layers, *entry.stack);
  if (budget_ < charge) return entry.stack;
  while (!entries_.empty() &&
         (entries_.size() >= kDecodeCacheEntries || charged_ > budget_ - charge)) {
    charged_ -= entries_.front().charge;
    entries_.erase(entries_.begin());
  }
  auto stack = entry.stack;
  entries_.push_back(Entry{std::move(*entry.key), std::move(entry.stack), charge});
  charged_ += charge;
  return stack;
}

}  // namespace orvo::engine::layers
