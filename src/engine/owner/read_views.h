#pragma once
// Auxiliary read views: read-only views of the presented document at one
// epoch, drawn by the owner into the targets of their role (split,
// picture-in-picture, navigator) and handed to the interface through the
// role's frame slot.
//
// The owner keeps the built views by key, a tombstone for every key whose
// binding was closed or superseded (never bound again), one slot per role
// (created by its first binding) and the role's last bind request. After
// every task, views that no longer belong to the presented document are
// released.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/budget.h"
#include "engine/error/engine_error.h"
#include "engine/owner/frame_exchange.h"
#include "engine/presenter/offscreen.h"

namespace orvo::engine {

class EngineOwner;

// The display settings a view is drawn with.
struct DisplayFlags {
  bool proof_suppressed = true;
  bool soft_proof_active = false;
  bool show_highlights = false;
  bool show_shadows = false;
  float highlight = 1.0f;
  float shadow = 0.0f;
  bool operator==(const DisplayFlags&) const = default;
};

struct BindRequest {
  std::uint64_t document = 0;
  std::optional<std::uint64_t> epoch;  // none: the runtime's current epoch
  AuxiliaryRole role = AuxiliaryRole::Split;
  ReadViewParams params;
  DisplayFlags flags;
  ReadViewKey key() const { return {document, epoch.value_or(0), role}; }
};

// A built read view (its content belongs to the document runtime).
struct ReadView {
  ReadViewKey key;
  std::uint64_t revision = 0;
  DisplayFlags flags;
};

struct ReadViewBinding {
  ReadViewKey key;
  ReadViewParams params;
  DisplayFlags flags;
};

// The shared navigator budget: two targets, 2 MiB.
inline constexpr std::uint64_t kNavigatorBudgetItems = 2;
inline constexpr std::uint64_t kNavigatorBudgetBytes = 2'097'152;

class AuxiliarySlot {
 public:
  AuxiliarySlot(AuxiliaryRole role, ViewRolePair pair, std::shared_ptr<const presenter::RepaintCallback> repaint,
                std::shared_ptr<core::Budget> budget);
  AuxiliaryRole role() const { return role_; }
  presenter::AuxiliaryTargetSet& targets() { return targets_; }
  const ViewRolePair& pair() const { return pair_; }

  bool inactive = false;
  bool proof_suppressed = true;
  bool proof_state_present = false;
  DisplayFlags display;
  std::optional<ReadViewKey> bound;
  // The tiles of the last drawn frame and its parameters.
  std::optional<ReadViewParams> frame_list;
  std::uint64_t proof_resets = 0;

 private:
  AuxiliaryRole role_;
  ViewRolePair pair_;
  presenter::AuxiliaryTargetSet targets_;
};

struct AuxiliaryViews {
  std::map<ReadViewKey, ReadView> read_views;
  std::set<ReadViewKey> tombstones;
  std::array<std::unique_ptr<AuxiliarySlot>, 3> slots;     // Split, Pip, Navigator
  std::array<std::optional<ReadViewBinding>, 3> bindings;  // absent: state 2 (none)
  std::shared_ptr<core::Budget> navigator_budget = core::new_budget(kNavigatorBudgetItems, kNavigatorBudgetBytes);
  // Budget of the split and picture-in-picture targets.
  std::shared_ptr<core::Budget> target_budget = core::new_budget(4, std::uint64_t{1} << 31);
};

std::expected<ReadViewBinding, EngineError> bind_read_view(EngineOwner& owner, const BindRequest& request);
void rebind_read_views(EngineOwner& owner, std::uint64_t document);
std::expected<void, EngineError> release_read_view(EngineOwner& owner, const ReadViewKey& key);
// Run after every task: releases the views that no longer belong to the
// presented document (every view when none is presented).
void publish_document_updates(EngineOwner& owner);

}  // namespace orvo::engine
