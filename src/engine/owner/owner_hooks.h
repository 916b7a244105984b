#pragma once
// What the engine owner loop calls in the subsystems that live on the owner
// thread: GPU initialisation, the document runtimes, the tile scheduler, the
// interactive previews and the presenter. Each subsystem implements its
// interface; the defaults here do nothing and report no pending work, so an
// owner without them starts, serves tasks, idles and stops.
//
// Every call runs on the owner thread with the owner's state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/document/document_request.h"
#include "engine/document/document_state.h"
#include "engine/error/engine_error.h"
#include "engine/owner/presentation.h"
#include "engine/owner/request_id.h"

namespace orvo::engine {

class EngineOwner;

// The GPU objects the owner thread creates and shares with the user
// interface's renderer. Defined by the GPU runtime; opaque to the loop.
struct GpuContext;

class GpuInit {
 public:
  virtual ~GpuInit() = default;
  // Creates the GPU context once. A failure is the failure's debug form (its
  // kind's name, then its detail text in parentheses and quotes, if any).
  // The default has no GPU and succeeds with no context.
  virtual std::expected<std::shared_ptr<GpuContext>, std::string> ensure_gpu(EngineOwner& owner);
};

class RuntimeHooks {
 public:
  virtual ~RuntimeHooks() = default;
  // Advances every open document's runtime; true while any has work in flight.
  virtual bool submit_reflow(EngineOwner& owner, std::chrono::steady_clock::time_point now);
  // Runs the follow-up work requested through the owner's signal flag.
  virtual void run_signalled_work(EngineOwner& owner);
  // After every mailbox task, before its reply: publish what changed.
  virtual void publish_document_updates(EngineOwner& owner);
  // Shutdown: mark every runtime closing and cancel its work.
  virtual void cancel_runtime_work(EngineOwner& owner);
  // Shutdown: true while any open document still has an active or queued job.
  virtual bool has_runtime_work(EngineOwner& owner);
  // Shutdown: drop every open document.
  virtual void release_documents(EngineOwner& owner);
};

class SchedulerHooks {
 public:
  virtual ~SchedulerHooks() = default;
  // Admits and starts one more piece of the document's queued work; false
  // when nothing more can be admitted.
  virtual bool admit_and_start(EngineOwner& owner, std::uint64_t document);
  // True when the document is open, has active render parameters and its
  // scheduler needs work (the owner then does not sleep between turns).
  virtual bool needs_immediate_work(EngineOwner& owner, std::uint64_t document);
};

class InteractiveHooks {
 public:
  virtual ~InteractiveHooks() = default;
  // True when the document is open, its preview-render flag is clear and its
  // runtime has an interactive entry waiting.
  virtual bool slice_wanted(EngineOwner& owner, std::uint64_t document);
  // True while the document's runtime still has an interactive entry waiting.
  virtual bool has_waiting_entry(EngineOwner& owner, std::uint64_t document);
  // Takes what this turn's admitted work produced into the preview.
  virtual void pump_interactive_work(EngineOwner& owner, std::uint64_t document);
  // True when the presented document is served by the interactive workers,
  // its scheduler needs work and the hand-off slot is empty.
  virtual bool held_document_ready(EngineOwner& owner);
};

class PresenterHooks {
 public:
  virtual ~PresenterHooks() = default;
  // Soft-proof session and auxiliary views; true while work is pending.
  virtual bool poll_presenter_work(EngineOwner& owner);
  // The colour-sample queue; true while an analysis is active.
  virtual bool pump_sample_queue(EngineOwner& owner);
  // Shutdown steps, in the order the owner calls them.
  virtual void cancel_sample_claims(EngineOwner& owner);
  virtual void close_soft_proof(EngineOwner& owner);
  virtual void release_auxiliary_views(EngineOwner& owner);
  virtual void release_presenter(EngineOwner& owner);
  virtual void clear_frame_slot(EngineOwner& owner);
  virtual void release_read_views(EngineOwner& owner);
};

// A request envelope for one document.
using DocumentEnvelope = RequestEnvelope<DocumentRequest, std::uint64_t>;

// The open documents as the owner's tasks reach them: the document request
// dispatcher, state copies, and the presenter's view of a document. The
// defaults have no open documents.
class DocumentHooks {
 public:
  virtual ~DocumentHooks() = default;
  // Runs one request through the dispatcher. A present expected revision
  // that differs from the document's revision is StaleRevision.
  virtual std::expected<DocumentReceipt, EngineError> run_document_request(EngineOwner& owner,
                                                                           DocumentEnvelope envelope);
  // A copy of the document's current state.
  virtual std::expected<DocumentState, EngineError> document_snapshot(EngineOwner& owner, std::uint64_t document);
  // The same with the document's source record attached.
  virtual std::expected<DocumentState, EngineError> document_snapshot_with_source(EngineOwner& owner,
                                                                                  std::uint64_t document);
  // Sets the document's presenter view up again and schedules its tiles.
  virtual std::expected<DocumentView, EngineError> configure_document_view(EngineOwner& owner,
                                                                           std::uint64_t document);
  // Makes an open document the presented one.
  virtual std::expected<void, EngineError> present_document(EngineOwner& owner, std::uint64_t document);
  // The presented view state of an open document, when it has one.
  virtual std::optional<DocumentView> presented_view(EngineOwner& owner, std::uint64_t document);
};

// The auxiliary read views of the panes.
class ViewHooks {
 public:
  virtual ~ViewHooks() = default;
  // When the third view slot is in use, cancels its queued jobs whose
  // generation is at most `generation`; otherwise nothing.
  virtual void cancel_view_jobs(EngineOwner& owner, std::uint64_t generation);
};

struct OwnerHooks {
  std::unique_ptr<GpuInit> gpu = std::make_unique<GpuInit>();
  std::unique_ptr<RuntimeHooks> runtimes = std::make_unique<RuntimeHooks>();
  std::unique_ptr<SchedulerHooks> scheduler = std::make_unique<SchedulerHooks>();
  std::unique_ptr<InteractiveHooks> interactive = std::make_unique<InteractiveHooks>();
  std::unique_ptr<PresenterHooks> presenter = std::make_unique<PresenterHooks>();
  std::unique_ptr<DocumentHooks> documents = std::make_unique<DocumentHooks>();
  std::unique_ptr<ViewHooks> views = std::make_unique<ViewHooks>();
  std::unique_ptr<PresentationHooks> presentation = std::make_unique<PresentationHooks>();
};

// Builds the hooks on the owner thread, before GPU initialisation.
using OwnerHooksFactory = std::function<OwnerHooks()>;

}  // namespace orvo::engine
