#pragma once
// The view-residency pool: the byte budget that the presenter's GPU memory
// (quantized tile textures, the placeholder texture, the vertex and uniform
// buffers) is reserved against. A reservation is refused when the used bytes
// plus the request would pass the maximum; dropping a reservation returns its
// bytes. The pool lists its quantized-texture reservations in the order they
// were made; the presenter walks that list from the front to choose eviction
// victims.
//
// This is the presenter's own reservation interface until the GPU executor's
// shared budget takes it over.

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/presenter/frame_types.h"

namespace orvo::engine::presenter {

enum class ResidencyKind : std::uint8_t { QuantizedTexture, CheckerSlot, VertsBuffer, FlagBuffer };
// "quantized_texture", "checker_slot", "verts_buffer", "flag_buffer"
std::string_view residency_kind_name(ResidencyKind kind);

class ViewResidencyPool;

// Granted bytes; released when dropped.
class ResidencyReservation {
 public:
  ResidencyReservation() = default;
  ResidencyReservation(ResidencyReservation&& o) noexcept;
  ResidencyReservation& operator=(ResidencyReservation&& o) noexcept;
  ResidencyReservation(const ResidencyReservation&) = delete;
  ResidencyReservation& operator=(const ResidencyReservation&) = delete;
  ~ResidencyReservation();
  std::uint64_t bytes() const { return bytes_; }
  explicit operator bool() const { return pool_ != nullptr; }

 private:
  friend class ViewResidencyPool;
  struct State;
  std::shared_ptr<State> pool_;
  std::uint64_t bytes_ = 0;
  std::uint64_t id_ = 0;  // the quantized-texture list entry, 0 for the other kinds
  void release() noexcept;
};

class ViewResidencyPool {
 public:
  explicit ViewResidencyPool(std::uint64_t max_bytes);
  // Room for `bytes` of `kind` (for a quantized texture, keyed by its tile).
  // Refused: "view residency reservation must be nonzero", or
  // "view residency refused <kind>: <bytes> bytes (used <used> of <max>)".
  std::expected<ResidencyReservation, std::string> reserve(ResidencyKind kind, std::uint64_t bytes,
                                                           std::optional<RenderedTileKey> key = std::nullopt);
  std::uint64_t used_bytes() const;
  std::uint64_t max_bytes() const;
  // The tile keys of the quantized-texture reservations, oldest first.
  std::vector<RenderedTileKey> quantized_order() const;

 private:
  std::shared_ptr<ResidencyReservation::State> state_;
};

}  // namespace orvo::engine::presenter
