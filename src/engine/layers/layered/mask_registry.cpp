#include "engine/layers/layered/mask_registry.h"

#include <limits>
#include <unordered_set>

#include "engine/limits/image_size.h"

namespace orvo::engine::layers {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}
EngineError invalid(const char* text) { return EngineError::invalid_parameter(text); }

}  // namespace

LocalMaskRegistry::LocalMaskRegistry()
    : shared_rasters_(std::make_shared<Locked<std::map<std::uint64_t, RetainedRaster>>>()),
      staging_bytes_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      shared_local_sources_(
          std::make_shared<Locked<std::map<std::uint64_t, RetainedLocalSource>>>()) {}

std::expected<void, EngineError> LocalMaskRegistry::register_raster(MaskRaster raster) {
  const RasterMaskRef& ref = raster.reference;
  if (ref.source_asset_id == 0)
    return std::unexpected(invalid("Local mask raster source id must be positive"));
  const auto size = limits::checked_image_byte_len(ref.width, ref.height, 1);
  if (!size) return std::unexpected(EngineError::invalid_parameter(size.error()));
  if (!raster.data || raster.data->size() != *size) {
    return std::unexpected(invalid("Local mask raster length differs from dimensions"));
  }
  std::lock_guard lock(shared_rasters_->mutex);
  auto& shared = shared_rasters_->value;
  if (auto it = shared.find(ref.source_asset_id); it != shared.end()) {
    auto held = it->second.data.lock();
    if (!held) return std::unexpected(invalid("Local mask raster source id was retired"));
    const bool same = it->second.reference == ref && it->second.length == raster.data->size() &&
                      (held == raster.data || *held == *raster.data);
    if (!same)
      return std::unexpected(invalid("Local mask raster source id reused with different content"));
    raster.data = std::move(held);
  } else {
    shared.emplace(ref.source_asset_id, RetainedRaster{raster.data, raster.data->size(), ref});
  }
  const std::uint64_t id = ref.source_asset_id;
  rasters_.insert_or_assign(id, std::move(raster));
  return {};
}

std::expected<void, EngineError> LocalMaskRegistry::register_local_source(
    PreparedLocalSource source) {
  const std::uint64_t id = source.reference.resource_id;
  if (rasters_.contains(id))
    return std::unexpected(invalid("Local source id aliases a mask raster"));
  {
    std::lock_guard lock(shared_rasters_->mutex);
    if (shared_rasters_->value.contains(id)) {
      return std::unexpected(invalid("Local source id aliases a mask raster"));
    }
  }
  {
    std::lock_guard lock(shared_local_sources_->mutex);
    auto& shared = shared_local_sources_->value;
    const std::uint64_t raw_len = source.raw ? source.raw->size() : 0;
    const std::uint64_t cov_len = source.coverage ? source.coverage->size() : 0;
    if (auto it = shared.find(id); it != shared.end()) {
      auto raw = it->second.raw.lock();
      auto coverage = it->second.coverage.lock();
      if (!raw || !coverage) return std::unexpected(invalid("Local source id was retired"));
      const auto& a = it->second.reference;
      const auto& b = source.reference;
      // The digests stand for the sample contents, which are not compared.
      const bool same =
          a == b && it->second.raw_length == raw_len && it->second.coverage_length == cov_len;
      if (!same) return std::unexpected(invalid("Local source id reused with different content"));
      source.raw = std::move(raw);
      source.coverage = std::move(coverage);
    } else {
      for (const auto& [other_id, other] : local_sources_) {
        const auto& o = other.reference;
        const auto& n = source.reference;
        if (o.raw_sha256 == n.raw_sha256 && o.coverage_sha256 == n.coverage_sha256 &&
            o.width == n.width && o.height == n.height) {
          source.raw = other.raw;
          source.coverage = other.coverage;
          if (other.charge) source.charge = other.charge;
          break;
        }
      }
      shared.emplace(
          id, RetainedLocalSource{source.reference, source.raw, source.raw ? source.raw->size() : 0,
                                  source.coverage, source.coverage ? source.coverage->size() : 0});
    }
  }
  local_sources_.insert_or_assign(id, std::move(source));
  return {};
}

std::expected<const MaskRaster*, EngineError> LocalMaskRegistry::raster(
    const RasterMaskRef& reference) const {
  const auto it = rasters_.find(reference.source_asset_id);
  if (it == rasters_.end()) return std::unexpected(invalid("Local mask raster is not registered"));
  const auto& held = it->second.reference;
  if (held.width != reference.width || held.height != reference.height ||
      held.origin != reference.origin) {
    return std::unexpected(invalid("Local mask raster metadata differs from its resource"));
  }
  return &it->second;
}

std::expected<const PreparedLocalSource*, EngineError> LocalMaskRegistry::resource(
    const LocalSourceV1Ref& reference) const {
  const auto it = local_sources_.find(reference.resource_id);
  if (it == local_sources_.end() || !(it->second.reference == reference)) {
    return std::unexpected(invalid("local_mask.resource_missing"));
  }
  return &it->second;
}

void LocalMaskRegistry::retain_referenced(const std::set<std::uint64_t>& ids) {
  std::erase_if(rasters_, [&](const auto& e) { return !ids.contains(e.first); });
  std::erase_if(local_sources_, [&](const auto& e) { return !ids.contains(e.first); });
}

std::uint64_t LocalMaskRegistry::retained_bytes() const {
  std::uint64_t total = staging_bytes_->load();
  {
    std::lock_guard lock(shared_rasters_->mutex);
    for (const auto& [id, entry] : shared_rasters_->value) {
      if (auto live = entry.data.lock()) {
        total = sat_add(total,
                        static_cast<std::uint64_t>(entry.reference.width) * entry.reference.height);
      }
    }
  }
  std::lock_guard lock(shared_local_sources_->mutex);
  std::unordered_set<const void*> counted;
  for (const auto& [id, entry] : shared_local_sources_->value) {
    const std::uint64_t plane =
        2 * static_cast<std::uint64_t>(entry.reference.width) * entry.reference.height;
    for (const auto* weak : {&entry.raw, &entry.coverage}) {
      if (auto live = weak->lock(); live && counted.insert(live.get()).second)
        total = sat_add(total, plane);
    }
  }
  return total;
}

std::expected<StagingReservation, EngineError> LocalMaskRegistry::reserve_staging(
    std::uint64_t bytes) {
  std::uint64_t current = staging_bytes_->load();
  do {
    if (current > kMaxU64 - bytes)
      return std::unexpected(invalid("Local mask staging reservation overflow"));
  } while (!staging_bytes_->compare_exchange_weak(current, current + bytes));
  return StagingReservation(staging_bytes_, bytes);
}

}  // namespace orvo::engine::layers
