#include "ui/engine_tasks.h"

#include "ui/error_text.h"

namespace orvo::ui {
namespace {

using engine::EngineOwner;

template <typename Work>
engine::EngineTask reply_task(core::OneshotSender<EngineReply> reply, PublicationCounter counter,
                              std::uint64_t job, Work work) {
  return engine_reply_task<EngineReply>(std::move(reply), std::move(counter), job, std::move(work));
}

EngineUiEvent receipt_event(engine::DocumentReceipt receipt) {
  return event::CommandReceipt{std::move(receipt.outcome), std::move(receipt.state),
                               receipt.applied};
}

}  // namespace

engine::EngineTask envelope_task(engine::DocumentEnvelope envelope,
                                 core::OneshotSender<EngineReply> reply, PublicationCounter counter,
                                 std::uint64_t job) {
  return reply_task(std::move(reply), std::move(counter), job,
                    [envelope = std::move(envelope)](EngineOwner& owner) mutable -> EngineReply {
                      auto receipt =
                          owner.hooks.documents->run_document_request(owner, std::move(envelope));
                      if (!receipt) return std::unexpected(std::move(receipt.error()));
                      return receipt_event(std::move(*receipt));
                    });
}

engine::EngineTask envelope_with_state_task(engine::DocumentEnvelope envelope,
                                            core::OneshotSender<EngineReply> reply,
                                            PublicationCounter counter, std::uint64_t job) {
  return reply_task(
      std::move(reply), std::move(counter), job,
      [envelope = std::move(envelope)](EngineOwner& owner) mutable -> EngineReply {
        auto& documents = *owner.hooks.documents;
        const std::uint64_t document = envelope.document;
        auto before = documents.document_snapshot(owner, document);
        if (!before) return std::unexpected(std::move(before.error()));
        auto receipt = documents.run_document_request(owner, std::move(envelope));
        if (!receipt) return std::unexpected(std::move(receipt.error()));
        const bool size_changed =
            receipt->size_changed &&
            (receipt->width != before->source_width || receipt->height != before->source_height);
        auto after = documents.document_snapshot_with_source(owner, document);
        if (!after) return std::unexpected(std::move(after.error()));
        event::Batch batch;
        batch.events.push_back(receipt_event(std::move(*receipt)));
        batch.events.push_back(event::StateChanged{std::move(*after)});
        if (size_changed) {
          if (auto view = documents.configure_document_view(owner, document)) {
            batch.events.push_back(event::ViewChanged{document, *view});
          } else {
            batch.events.push_back(event::NoticeEvent{
                Notice{clean_windows_paths(view.error().display()), NoticeLevel::Error, {}}});
          }
        }
        return EngineUiEvent(std::move(batch));
      });
}

engine::EngineTask activate_document_task(std::uint64_t document,
                                          core::OneshotSender<EngineReply> reply,
                                          PublicationCounter counter, std::uint64_t job) {
  return reply_task(
      std::move(reply), std::move(counter), job, [document](EngineOwner& owner) -> EngineReply {
        auto& documents = *owner.hooks.documents;
        if (auto presented = documents.present_document(owner, document); !presented) {
          return std::unexpected(std::move(presented.error()));
        }
        if (auto view = documents.presented_view(owner, document))
          return event::ViewChanged{document, *view};
        return event::Nothing{};
      });
}

engine::EngineTask view_job_cancel_task(core::OneshotSender<TaskSignal> reply,
                                        PublicationCounter counter, std::uint64_t job,
                                        std::uint64_t generation) {
  return engine_signal_task(std::move(reply), std::move(counter), job,
                            [generation](EngineOwner& owner) {
                              owner.hooks.views->cancel_view_jobs(owner, generation);
                              return 0;
                            });
}

}  // namespace orvo::ui
