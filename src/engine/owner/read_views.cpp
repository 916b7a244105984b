#include "engine/owner/read_views.h"

#include <cmath>

#include "engine/owner/engine_owner.h"

namespace orvo::engine {

namespace {

std::size_t role_index(AuxiliaryRole role) { return static_cast<std::size_t>(role) - 1; }

bool thresholds_valid(const DisplayFlags& f) {
  return std::isfinite(f.highlight) && f.highlight >= 0.75f && f.highlight <= 1.0f && std::isfinite(f.shadow) &&
         f.shadow >= 0.0f && f.shadow <= 0.25f;
}

}  // namespace

AuxiliarySlot::AuxiliarySlot(AuxiliaryRole role, ViewRolePair pair,
                             std::shared_ptr<const presenter::RepaintCallback> repaint,
                             std::shared_ptr<core::Budget> budget)
    : role_(role), pair_(pair), targets_(role, std::move(budget), pair.slot, std::move(repaint)) {}

std::expected<ReadViewBinding, EngineError> bind_read_view(EngineOwner& owner, const BindRequest& request) {
  if (request.role == AuxiliaryRole::Primary) {
    return std::unexpected(EngineError::invalid_parameter(
        "auxiliary views support Split, Pip and Navigator roles only (primary is tag-only)"));
  }
  auto& aux = owner.aux_views;
  const ReadViewKey requested = request.key();
  if (request.epoch && aux.tombstones.contains(requested)) {
    return std::unexpected(
        EngineError::invalid_parameter("read view binding epoch is closed or superseded (tombstoned)"));
  }
  auto& hooks = *owner.hooks.presentation;
  auto built = hooks.build_read_view(owner, request);
  if (!built) return std::unexpected(built.error());
  const ReadView view = *built;
  aux.read_views[view.key] = view;
  if (request.epoch && view.key.epoch != *request.epoch) aux.tombstones.insert(requested);
  if (auto checked = hooks.check_read_view(owner, view); !checked) return std::unexpected(checked.error());

  auto& slot = aux.slots[role_index(request.role)];
  if (!slot) {
    auto repaint = std::make_shared<const presenter::RepaintCallback>([&owner] { owner.wake(); });
    auto budget = request.role == AuxiliaryRole::Navigator ? aux.navigator_budget : aux.target_budget;
    slot = std::make_unique<AuxiliarySlot>(request.role, owner.exchange.role(request.role), std::move(repaint),
                                           std::move(budget));
  }
  if (!slot->inactive) {
    if (slot->proof_suppressed != view.flags.proof_suppressed) {
      slot->proof_suppressed = view.flags.proof_suppressed;
      slot->proof_state_present = false;
      if (!slot->proof_suppressed) ++slot->proof_resets;
    }
    const DisplayFlags& f = view.flags;
    if (thresholds_valid(f) &&
        (f.soft_proof_active != slot->display.soft_proof_active || f.show_highlights != slot->display.show_highlights ||
         f.show_shadows != slot->display.show_shadows || f.highlight != slot->display.highlight ||
         f.shadow != slot->display.shadow)) {
      slot->display = f;
      slot->proof_state_present = false;
    }
  }
  if (auto drawn = hooks.draw_auxiliary_view(owner, *slot, view, request.params); !drawn) {
    return std::unexpected(drawn.error());
  }
  slot->bound = view.key;
  slot->frame_list = request.params;
  slot->pair().exchange->cancel_if([&](const ViewRequestEntry& r) {
    return r.key.document == view.key.document && r.key.role == view.key.role && r.key.epoch != view.key.epoch;
  });
  ReadViewBinding binding{view.key, request.params, request.flags};
  aux.bindings[role_index(request.role)] = binding;
  return binding;
}

void rebind_read_views(EngineOwner& owner, std::uint64_t document) {
  for (AuxiliaryRole role : {AuxiliaryRole::Split, AuxiliaryRole::Pip, AuxiliaryRole::Navigator}) {
    const auto& binding = owner.aux_views.bindings[role_index(role)];
    if (!binding || binding->key.document != document) continue;
    BindRequest again{binding->key.document, binding->key.epoch, role, binding->params, binding->flags};
    (void)bind_read_view(owner, again);
  }
}

std::expected<void, EngineError> release_read_view(EngineOwner& owner, const ReadViewKey& key) {
  if (key.role == AuxiliaryRole::Primary) {
    return std::unexpected(EngineError::invalid_parameter("read view drop is tag-only for ViewRole::Primary"));
  }
  auto& aux = owner.aux_views;
  aux.read_views.erase(key);
  aux.tombstones.insert(key);
  const ViewRolePair& pair = owner.exchange.role(key.role);
  pair.slot->with_frame([&](std::optional<presenter::PublishedFrame>& frame) {
    if (frame && frame->drawn && frame->drawn->document == key.document && frame->drawn->epoch == key.epoch &&
        frame->drawn->role == static_cast<std::uint8_t>(key.role)) {
      frame.reset();
    }
  });
  if (auto& slot = aux.slots[role_index(key.role)]) {
    const bool bound_here = slot->bound && *slot->bound == key;
    if (bound_here && slot->frame_list) {
      slot->frame_list.reset();
      if (!slot->inactive) {
        slot->proof_state_present = false;
        ++slot->proof_resets;
      }
    }
    const auto& exchange = slot->pair().exchange;
    exchange->cancel_if([&](const ViewRequestEntry& r) { return r.key == key; });
    if (bound_here && exchange->state() == 3) exchange->reset_idle();
  }
  for (auto& binding : aux.bindings) {
    if (binding && binding->key == key) binding.reset();
  }
  return {};
}

void publish_document_updates(EngineOwner& owner) {
  auto& hooks = *owner.hooks.presentation;
  std::vector<ReadViewKey> keys;
  for (const auto& [key, view] : owner.aux_views.read_views) keys.push_back(key);
  const auto presented = owner.runtime.presented;
  for (const auto& key : keys) {
    bool keep = presented && key.document == *presented && hooks.is_open(owner, key.document);
    if (keep && key.role == AuxiliaryRole::Navigator) {
      const auto frame = owner.exchange.role(AuxiliaryRole::Navigator).slot->load();
      const auto revision = hooks.session_revision(owner, key.document);
      keep = !frame || !frame->drawn || frame->drawn->state == 2 ||
             (revision && frame->drawn->revision == *revision);
    }
    if (!keep) (void)release_read_view(owner, key);
  }
}

}  // namespace orvo::engine
