#include "engine/owner/owner_hooks.h"

#include "engine/owner/engine_owner.h"
#include "engine/owner/read_views.h"

namespace orvo::engine {

std::expected<std::shared_ptr<GpuContext>, std::string> GpuInit::ensure_gpu(EngineOwner&) {
  return std::shared_ptr<GpuContext>();
}

bool RuntimeHooks::submit_reflow(EngineOwner&, std::chrono::steady_clock::time_point) { return false; }
void RuntimeHooks::run_signalled_work(EngineOwner&) {}
void RuntimeHooks::publish_document_updates(EngineOwner& owner) { engine::publish_document_updates(owner); }
void RuntimeHooks::cancel_runtime_work(EngineOwner&) {}
bool RuntimeHooks::has_runtime_work(EngineOwner&) { return false; }
void RuntimeHooks::release_documents(EngineOwner&) {}

bool SchedulerHooks::admit_and_start(EngineOwner&, std::uint64_t) { return false; }
bool SchedulerHooks::needs_immediate_work(EngineOwner&, std::uint64_t) { return false; }

bool InteractiveHooks::slice_wanted(EngineOwner&, std::uint64_t) { return false; }
bool InteractiveHooks::has_waiting_entry(EngineOwner&, std::uint64_t) { return false; }
void InteractiveHooks::pump_interactive_work(EngineOwner&, std::uint64_t) {}
bool InteractiveHooks::held_document_ready(EngineOwner&) { return false; }

bool PresenterHooks::poll_presenter_work(EngineOwner&) { return false; }
bool PresenterHooks::pump_sample_queue(EngineOwner&) { return false; }
void PresenterHooks::cancel_sample_claims(EngineOwner&) {}
void PresenterHooks::close_soft_proof(EngineOwner&) {}
void PresenterHooks::release_auxiliary_views(EngineOwner& owner) {
  for (auto& slot : owner.aux_views.slots) {
    if (slot) slot->frame_list.reset();
  }
}
void PresenterHooks::release_presenter(EngineOwner& owner) { owner.presenter_holder.presenter.reset(); }
void PresenterHooks::clear_frame_slot(EngineOwner& owner) { owner.exchange.frame_slot->clear(); }
void PresenterHooks::release_read_views(EngineOwner& owner) {
  std::vector<ReadViewKey> keys;
  for (const auto& [key, view] : owner.aux_views.read_views) keys.push_back(key);
  for (const auto& key : keys) (void)release_read_view(owner, key);
}

std::expected<DocumentReceipt, EngineError> DocumentHooks::run_document_request(EngineOwner&, DocumentEnvelope) {
  return std::unexpected(EngineError::document_not_found());
}
std::expected<DocumentState, EngineError> DocumentHooks::document_snapshot(EngineOwner&, std::uint64_t) {
  return std::unexpected(EngineError::document_not_found());
}
std::expected<DocumentState, EngineError> DocumentHooks::document_snapshot_with_source(EngineOwner&,
                                                                                       std::uint64_t) {
  return std::unexpected(EngineError::document_not_found());
}
std::expected<DocumentView, EngineError> DocumentHooks::configure_document_view(EngineOwner& owner,
                                                                               std::uint64_t document) {
  auto view = engine::configure_document_view(owner, document, ViewRequest::fit());
  if (!view) return std::unexpected(view.error());
  return DocumentView{view->zoom, view->pan_x, view->pan_y};
}
std::expected<void, EngineError> DocumentHooks::present_document(EngineOwner& owner, std::uint64_t document) {
  return engine::present_document(owner, document);
}
std::optional<DocumentView> DocumentHooks::presented_view(EngineOwner& owner, std::uint64_t document) {
  auto state = owner.hooks.presentation->installed_view(owner, document);
  if (!state) return std::nullopt;
  return DocumentView{state->zoom, state->pan_x, state->pan_y};
}

void ViewHooks::cancel_view_jobs(EngineOwner& owner, std::uint64_t generation) {
  if (owner.aux_views.slots[2]) owner.exchange.role(AuxiliaryRole::Navigator).exchange->cancel_requests_before(generation);
}

}  // namespace orvo::engine
