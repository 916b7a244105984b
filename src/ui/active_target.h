#pragma once
// The active target: the document the interface has active and its selected
// layer, which the engine reads to know what layer-scoped work applies to.
//
// The slot is shared with the engine and guarded by its own lock. Storing
// advances the slot's generation only when the value changes; clearing always
// advances it, so a reader that kept the generation learns that the target
// may have changed.
//
// The engine bridge of the feature modules owns the real slot beside the
// engine handle; until it exists `Shared` keeps a local slot with the same rule.

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo::ui {

struct ActiveTarget {
  std::uint64_t document = 0;
  std::uint64_t layer = 0;
  bool operator==(const ActiveTarget&) const = default;
};

class ActiveTargetSlot {
 public:
  virtual ~ActiveTargetSlot() = default;
  // Stores the value; the generation advances only when it differs from the
  // stored one (presence, document or layer).
  virtual void store(std::optional<ActiveTarget> target) = 0;
  // Empties the slot and advances the generation.
  virtual void clear() = 0;
  virtual std::optional<ActiveTarget> load() const = 0;
  virtual std::uint64_t generation() const = 0;
};

// A slot of this process only (no engine reads it yet).
std::shared_ptr<ActiveTargetSlot> make_local_active_target_slot();

}  // namespace orvo::ui
