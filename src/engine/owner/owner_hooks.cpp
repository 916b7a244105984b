#include "engine/owner/owner_hooks.h"

namespace orvo::engine {

std::expected<std::shared_ptr<GpuContext>, std::string> GpuInit::ensure_gpu(EngineOwner&) {
  return std::shared_ptr<GpuContext>();
}

bool RuntimeHooks::submit_reflow(EngineOwner&, std::chrono::steady_clock::time_point) { return false; }
void RuntimeHooks::run_signalled_work(EngineOwner&) {}
void RuntimeHooks::publish_document_updates(EngineOwner&) {}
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
void PresenterHooks::release_auxiliary_views(EngineOwner&) {}
void PresenterHooks::release_presenter(EngineOwner&) {}
void PresenterHooks::clear_frame_slot(EngineOwner&) {}
void PresenterHooks::release_read_views(EngineOwner&) {}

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
std::expected<DocumentView, EngineError> DocumentHooks::configure_document_view(EngineOwner&, std::uint64_t) {
  return std::unexpected(EngineError::document_not_found());
}
std::expected<void, EngineError> DocumentHooks::present_document(EngineOwner&, std::uint64_t) {
  return std::unexpected(EngineError::document_not_found());
}
std::optional<DocumentView> DocumentHooks::presented_view(EngineOwner&, std::uint64_t) { return std::nullopt; }

void ViewHooks::cancel_view_jobs(EngineOwner&, std::uint64_t) {}

}  // namespace orvo::engine
