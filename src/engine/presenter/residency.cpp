#include "engine/presenter/residency.h"

#include <fmt/format.h>

namespace orvo::engine::presenter {

struct ResidencyReservation::State {
  mutable std::mutex mutex;
  std::uint64_t used = 0;
  std::uint64_t max = 0;
  std::uint64_t next_id = 1;
  std::list<std::pair<std::uint64_t, RenderedTileKey>> quantized;
};

std::string_view residency_kind_name(ResidencyKind kind) {
  switch (kind) {
    case ResidencyKind::QuantizedTexture: return "quantized_texture";
    case ResidencyKind::CheckerSlot: return "checker_slot";
    case ResidencyKind::VertsBuffer: return "verts_buffer";
    case ResidencyKind::FlagBuffer: return "flag_buffer";
  }
  return "unknown";
}

ResidencyReservation::ResidencyReservation(ResidencyReservation&& o) noexcept
    : pool_(std::move(o.pool_)), bytes_(std::exchange(o.bytes_, 0)), id_(std::exchange(o.id_, 0)) {}

ResidencyReservation& ResidencyReservation::operator=(ResidencyReservation&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    bytes_ = std::exchange(o.bytes_, 0);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

ResidencyReservation::~ResidencyReservation() { release(); }

void ResidencyReservation::release() noexcept {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex);
    pool_->used -= bytes_;
    if (id_ != 0) std::erase_if(pool_->quantized, [&](const auto& e) { return e.first == id_; });
  }
  pool_.reset();
  bytes_ = 0;
  id_ = 0;
}

ViewResidencyPool::ViewResidencyPool(std::uint64_t max_bytes) : state_(std::make_shared<ResidencyReservation::State>()) {
  state_->max = max_bytes;
}

std::expected<ResidencyReservation, std::string> ViewResidencyPool::reserve(ResidencyKind kind, std::uint64_t bytes,
                                                                            std::optional<RenderedTileKey> key) {
  if (bytes == 0) return std::unexpected(std::string("view residency reservation must be nonzero"));
  std::lock_guard lock(state_->mutex);
  if (bytes > state_->max || state_->used > state_->max - bytes) {
    return std::unexpected(fmt::format("view residency refused {}: {} bytes (used {} of {})",
                                       residency_kind_name(kind), bytes, state_->used, state_->max));
  }
  state_->used += bytes;
  ResidencyReservation r;
  r.pool_ = state_;
  r.bytes_ = bytes;
  if (kind == ResidencyKind::QuantizedTexture) {
    r.id_ = state_->next_id++;
    state_->quantized.emplace_back(r.id_, key.value_or(RenderedTileKey{}));
  }
  return r;
}

std::uint64_t ViewResidencyPool::used_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->used;
}

std::uint64_t ViewResidencyPool::max_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->max;
}

std::vector<RenderedTileKey> ViewResidencyPool::quantized_order() const {
  std::lock_guard lock(state_->mutex);
  std::vector<RenderedTileKey> out;
  out.reserve(state_->quantized.size());
  for (const auto& e : state_->quantized) out.push_back(e.second);
  return out;
}

}  // namespace orvo::engine::presenter
