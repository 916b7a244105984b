// Engine requests of the shared state and the engine tasks, on a real owner
// thread whose document hooks hold one test document.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app_core/i18n/i18n.h"
#include "engine/owner/phase_trace.h"
#include "ui/engine_tasks.h"
#include "ui/shared.h"

namespace orvo::ui {
namespace {

using engine::DocumentEnvelope;
using engine::DocumentReceipt;
using engine::DocumentRequest;
using engine::DocumentState;
using engine::DocumentView;
using engine::EngineError;
using engine::EngineOwner;
using namespace std::chrono_literals;

// How long a test waits for an answer the engine owner must give; a loaded
// machine answers well within it, only a hung owner reaches it.
constexpr std::chrono::milliseconds kPatience = 30s;

constexpr std::uint64_t kDoc = 7;

DocumentState doc_state(std::uint64_t revision, std::uint32_t width, std::uint32_t height) {
  DocumentState s;
  s.document_id = kDoc;
  s.revision = revision;
  s.can_undo = revision > 0;
  s.source_width = width;
  s.source_height = height;
  s.layers.push_back({1, 0, "Background", true, false, std::nullopt});
  return s;
}

// One open document, 400 x 300. Commands: "crop" halves the width, "resize"
// reports a size change but keeps the size, "fail" is refused by the engine,
// "refuse" is refused by the dispatcher, anything else only counts a revision.
struct TestDocument {
  std::mutex mutex;
  DocumentState state = doc_state(0, 400, 300);
  std::optional<DocumentView> presented;
  bool view_fails = false;
  std::vector<std::uint64_t> cancelled_generations;
};

class TestDocumentHooks final : public engine::DocumentHooks {
 public:
  explicit TestDocumentHooks(std::shared_ptr<TestDocument> doc) : doc_(std::move(doc)) {}

  std::expected<DocumentReceipt, EngineError> run_document_request(EngineOwner&,
                                                                   DocumentEnvelope env) override {
    std::lock_guard lock(doc_->mutex);
    if (env.document != kDoc) return std::unexpected(EngineError::document_not_found());
    DocumentState& s = doc_->state;
    if (env.expected_revision && *env.expected_revision != s.revision) {
      return std::unexpected(EngineError::stale_revision(*env.expected_revision, s.revision));
    }
    const std::string& cmd = env.command.text;
    if (cmd == "fail") return std::unexpected(EngineError::internal_error("disk.read_failed: io"));
    if (cmd == "refuse")
      return DocumentReceipt{EngineError::history_unavailable(), s, false, false, 0, 0};
    DocumentReceipt receipt;
    if (cmd == "crop") s.source_width /= 2;
    receipt.size_changed = cmd == "crop" || cmd == "resize";
    s.revision += 1;
    s.can_undo = true;
    receipt.applied = true;
    receipt.state = s;
    receipt.width = s.source_width;
    receipt.height = s.source_height;
    return receipt;
  }
  std::expected<DocumentState, EngineError> document_snapshot(EngineOwner&,
                                                              std::uint64_t d) override {
    std::lock_guard lock(doc_->mutex);
    if (d != kDoc) return std::unexpected(EngineError::document_not_found());
    return doc_->state;
  }
  std::expected<DocumentState, EngineError> document_snapshot_with_source(
      EngineOwner& o, std::uint64_t d) override {
    auto s = document_snapshot(o, d);
    if (s) s->source = std::make_shared<engine::SourceRecord>(engine::SourceRecord{"test.jpg"});
    return s;
  }
  std::expected<DocumentView, EngineError> configure_document_view(EngineOwner&,
                                                                   std::uint64_t) override {
    std::lock_guard lock(doc_->mutex);
    if (doc_->view_fails)
      return std::unexpected(EngineError::internal_error("view at \\\\?\\C:\\x.png"));
    return DocumentView{0.5, 1, 2};
  }
  std::expected<void, EngineError> present_document(EngineOwner&, std::uint64_t d) override {
    if (d != kDoc) return std::unexpected(EngineError::document_not_found());
    return {};
  }
  std::optional<DocumentView> presented_view(EngineOwner&, std::uint64_t) override {
    std::lock_guard lock(doc_->mutex);
    return doc_->presented;
  }

 private:
  std::shared_ptr<TestDocument> doc_;
};

class TestViewHooks final : public engine::ViewHooks {
 public:
  explicit TestViewHooks(std::shared_ptr<TestDocument> doc) : doc_(std::move(doc)) {}
  void cancel_view_jobs(EngineOwner&, std::uint64_t generation) override {
    std::lock_guard lock(doc_->mutex);
    doc_->cancelled_generations.push_back(generation);
  }

 private:
  std::shared_ptr<TestDocument> doc_;
};

class EngineTraffic : public testing::Test {
 protected:
  void SetUp() override {
    i18n::set_language(i18n::Language::English);
    engine::EngineSpawnOptions options;
    options.make_hooks = [doc = doc] {
      engine::OwnerHooks hooks;
      hooks.documents = std::make_unique<TestDocumentHooks>(doc);
      hooks.views = std::make_unique<TestViewHooks>(doc);
      return hooks;
    };
    auto spawned = engine::EngineHandle::spawn(std::move(options));
    ASSERT_TRUE(spawned) << spawned.error();
    handle.emplace(std::move(*spawned));
  }
  void TearDown() override {
    if (handle) handle->shutdown_until(5s);
  }

  // Runs the task on the owner thread and returns its reply.
  template <typename R>
  R run(engine::EngineTask task, core::OneshotReceiver<R>& rx) {
    EXPECT_TRUE(handle->post_task(std::move(task)));
    auto reply = rx.recv_timeout(5s);
    EXPECT_TRUE(reply);
    return std::move(*reply);
  }

  // Polls until no reply is pending (the owner answers within moments).
  void settle(Shared& shared) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      shared.poll_engine_replies();
      if (shared.pending_replies.empty() || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(shared.pending_replies.empty());
  }

  std::shared_ptr<TestDocument> doc = std::make_shared<TestDocument>();
  std::optional<engine::EngineHandle> handle;
};

std::shared_ptr<std::atomic<std::uint64_t>> counter() {
  return std::make_shared<std::atomic<std::uint64_t>>(0);
}

// The counter rises right after the reply is sent: wait for it a moment.
std::uint64_t settled_count(const std::atomic<std::uint64_t>& count, std::uint64_t expected) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (count.load() < expected && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(5ms);  // and no further rise
  return count.load();
}

// --- Replies in posting order ---------------------------------------------------

TEST(ReplyOrder, ALateFirstReplyHoldsTheLaterOnesBack) {
  i18n::set_language(i18n::Language::English);
  Shared shared;
  auto [tx_a, rx_a] = core::oneshot<EngineReply>();
  auto [tx_b, rx_b] = core::oneshot<EngineReply>();
  shared.pending_replies.push_back(PendingReply{std::move(rx_a), false, "A"});
  shared.pending_replies.push_back(PendingReply{std::move(rx_b), false, "B"});

  event::Opened open_b;
  open_b.document = 2;
  ASSERT_TRUE(tx_b.send(EngineUiEvent(open_b)));
  shared.poll_engine_replies();
  EXPECT_TRUE(shared.tabs.empty());
  EXPECT_EQ(shared.pending_replies.size(), 2u);

  event::Opened open_a;
  open_a.document = 1;
  ASSERT_TRUE(tx_a.send(EngineUiEvent(open_a)));
  shared.poll_engine_replies();
  ASSERT_EQ(shared.tabs.size(), 2u);
  EXPECT_EQ(shared.tabs[0].document, 1u);  // A applied first
  EXPECT_EQ(shared.tabs[1].document, 2u);
  EXPECT_TRUE(shared.pending_replies.empty());
}

TEST(ReplyOrder, ADroppedTaskGivesOneReplyLostNotice) {
  i18n::set_language(i18n::Language::English);
  Shared shared;
  {
    auto [tx, rx] = core::oneshot<EngineReply>();
    shared.pending_replies.push_back(PendingReply{std::move(rx), false, "crop"});
  }  // the sender goes without a reply
  shared.poll_engine_replies();
  ASSERT_EQ(shared.notices.size(), 1u);
  EXPECT_EQ(shared.notices[0].text, "crop: The editor stopped before finishing. Please try again.");
  EXPECT_EQ(shared.notices[0].level, NoticeLevel::Error);
  EXPECT_TRUE(shared.pending_replies.empty());
  EXPECT_EQ(shared.error_log.size(), 1u);
}

TEST(ReplyOrder, ErrorRepliesUseTheUserTexts) {
  i18n::set_language(i18n::Language::English);
  Shared shared;
  auto push = [&](const char* label, EngineError error) {
    auto [tx, rx] = core::oneshot<EngineReply>();
    ASSERT_TRUE(tx.send(std::unexpected(std::move(error))));
    shared.pending_replies.push_back(PendingReply{std::move(rx), false, label});
  };
  push("undo", EngineError::stale_revision(1, 2));
  push("Brush",
       EngineError::unsupported_operation(
           "This editing operation is not available for the file's original colour profile"));
  shared.poll_engine_replies();
  ASSERT_EQ(shared.notices.size(), 2u);
  EXPECT_EQ(shared.notices[0].text,
            "undo: The photo changed while this was running. Please try again.");
  EXPECT_TRUE(shared.notices[1].text.starts_with("Brush cannot edit this PSD yet."));
}

// --- Posting ----------------------------------------------------------------

TEST_F(EngineTraffic, UndoRedoAndHistoryFollowTheTab) {
  Shared shared(*handle);
  // Nothing is posted without an active document.
  shared.request_undo();
  shared.jump_history("3");
  EXPECT_TRUE(shared.pending_replies.empty());
  EXPECT_TRUE(shared.notices.empty());

  event::Opened e;
  e.document = kDoc;
  e.state = doc_state(0, 400, 300);
  shared.apply_engine_event(e, std::nullopt);
  shared.request_undo();  // can_undo clear
  EXPECT_TRUE(shared.pending_replies.empty());

  shared.post_to_active_document("brightness", DocumentRequest::command("other"));
  settle(shared);
  EXPECT_EQ(shared.tabs[0].state.revision, 1u);
  EXPECT_TRUE(shared.tabs[0].state.can_undo);

  shared.switch_hold = true;
  shared.request_undo();
  shared.jump_history("0");
  EXPECT_TRUE(shared.pending_replies.empty());
  shared.switch_hold = false;

  shared.request_undo();
  ASSERT_EQ(shared.pending_replies.size(), 1u);
  EXPECT_EQ(shared.pending_replies[0].label, "undo");
  settle(shared);
  EXPECT_EQ(shared.tabs[0].state.revision, 2u);
  EXPECT_TRUE(shared.notices.empty());

  // A request at an old revision is refused by the engine.
  shared.post_engine_envelope("crop", kDoc, 0, DocumentRequest::command("crop"));
  settle(shared);
  ASSERT_EQ(shared.notices.size(), 1u);
  EXPECT_EQ(shared.notices[0].text,
            "crop: The photo changed while this was running. Please try again.");
}

TEST_F(EngineTraffic, APausedFullMailboxRefusesAtOnce) {
  Shared shared(*handle);
  event::Opened e;
  e.document = kDoc;
  e.state = doc_state(4, 400, 300);
  shared.apply_engine_event(e, std::nullopt);

  // The first task holds the owner; 256 more fill the mailbox.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(handle->post_task([&started, released](EngineOwner&) {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  for (std::size_t i = 0; i < engine::kMailboxCapacity; ++i) {
    ASSERT_TRUE(handle->post_task([](EngineOwner&) {}));
  }
  shared.request_undo();
  EXPECT_TRUE(shared.pending_replies.empty());
  ASSERT_EQ(shared.notices.size(), 1u);
  EXPECT_EQ(shared.notices[0].text, "undo: engine busy (queue full)");
  EXPECT_EQ(shared.notices[0].level, NoticeLevel::Error);
  release.set_value();
}

TEST_F(EngineTraffic, AStoppedEngineRefusesAtOnce) {
  Shared shared(*handle);
  ASSERT_TRUE(handle->shutdown_until(5s));
  shared.post_engine_envelope("crop", kDoc, std::nullopt, DocumentRequest::command("crop"));
  ASSERT_EQ(shared.notices.size(), 1u);
  EXPECT_EQ(shared.notices[0].text, "crop: engine stopped");
  EXPECT_TRUE(shared.pending_replies.empty());
}

// --- Tasks of the shared state ------------------------------------------------------

TEST_F(EngineTraffic, EnvelopeWithStateBatches) {
  struct Case {
    const char* command;
    std::size_t events;  // 0: an engine error only
  };
  for (const Case c : {Case{"crop", 3}, Case{"resize", 2}, Case{"other", 2}, Case{"fail", 0}}) {
    SCOPED_TRACE(c.command);
    auto [tx, rx] = core::oneshot<EngineReply>();
    const std::uint64_t revision = doc->state.revision;
    const EngineReply reply =
        run(envelope_with_state_task(
                DocumentEnvelope::make(kDoc, revision, DocumentRequest::command(c.command)),
                std::move(tx), handle->published_counter(), 0),
            rx);
    if (c.events == 0) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), EngineError::internal_error("disk.read_failed: io"));
      continue;
    }
    ASSERT_TRUE(reply);
    const auto* batch = reply->get<event::Batch>();
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->events.size(), c.events);
    const auto* receipt = batch->events[0].get<event::CommandReceipt>();
    ASSERT_NE(receipt, nullptr);
    EXPECT_TRUE(receipt->applied);
    const auto* state = batch->events[1].get<event::StateChanged>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->state.revision, revision + 1);
    ASSERT_NE(state->state.source, nullptr);
    EXPECT_EQ(state->state.source->name, "test.jpg");
    if (c.events == 3) {
      EXPECT_EQ(batch->events[2], EngineUiEvent(event::ViewChanged{kDoc, DocumentView{0.5, 1, 2}}));
    }
  }
  // A view that cannot be set up again becomes an error notice.
  doc->view_fails = true;
  auto [tx, rx] = core::oneshot<EngineReply>();
  const EngineReply reply =
      run(envelope_with_state_task(
              DocumentEnvelope::make(kDoc, std::nullopt, DocumentRequest::command("crop")),
              std::move(tx), handle->published_counter(), 0),
          rx);
  ASSERT_TRUE(reply);
  const auto& events = reply->get<event::Batch>()->events;
  ASSERT_EQ(events.size(), 3u);
  const auto* notice = events[2].get<event::NoticeEvent>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->notice.level, NoticeLevel::Error);
  EXPECT_EQ(notice->notice.text, "internal error: view at C:\\x.png");
}

TEST_F(EngineTraffic, EnvelopeTaskAnswersWithTheReceiptOrTheError) {
  auto [tx, rx] = core::oneshot<EngineReply>();
  EngineReply reply = run(
      envelope_task(DocumentEnvelope::make(kDoc, std::nullopt, DocumentRequest::command("refuse")),
                    std::move(tx), handle->published_counter(), 0),
      rx);
  ASSERT_TRUE(reply);
  const auto* receipt = reply->get<event::CommandReceipt>();
  ASSERT_NE(receipt, nullptr);
  EXPECT_FALSE(receipt->applied);
  EXPECT_EQ(receipt->outcome, EngineError::history_unavailable());

  auto [tx2, rx2] = core::oneshot<EngineReply>();
  reply = run(envelope_task(DocumentEnvelope::make(99, std::nullopt, DocumentRequest::undo()),
                            std::move(tx2), handle->published_counter(), 0),
              rx2);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), EngineError::document_not_found());
}

TEST_F(EngineTraffic, ActivationAnswersWithTheViewOrNothing) {
  auto [tx, rx] = core::oneshot<EngineReply>();
  EXPECT_EQ(run(activate_document_task(kDoc, std::move(tx), counter(), 0), rx),
            EngineReply(event::Nothing{}));
  doc->presented = DocumentView{3, 4, 5};
  auto [tx2, rx2] = core::oneshot<EngineReply>();
  EXPECT_EQ(run(activate_document_task(kDoc, std::move(tx2), counter(), 0), rx2),
            EngineReply(event::ViewChanged{kDoc, DocumentView{3, 4, 5}}));
  auto [tx3, rx3] = core::oneshot<EngineReply>();
  EXPECT_EQ(run(activate_document_task(8, std::move(tx3), counter(), 0), rx3),
            EngineReply(std::unexpected(EngineError::document_not_found())));

  // Through the shared state: the tab takes the view.
  Shared shared(*handle);
  for (std::uint64_t d : {kDoc, std::uint64_t{8}}) {
    event::Opened e;
    e.document = d;
    shared.apply_engine_event(e, std::nullopt);
  }
  shared.activate_tab(kDoc);
  settle(shared);
  EXPECT_EQ(shared.tabs[0].view, (DocumentView{3, 4, 5}));
  EXPECT_TRUE(shared.notices.empty());
}

// --- The publication frame of every task -------------------------------------------------

// The phase lines of one job.
std::vector<std::string> stages_of(const std::string& trace, std::uint64_t job) {
  std::vector<std::string> stages;
  const std::string tail = " mailbox_job=" + std::to_string(job);
  std::size_t at = 0;
  while (at < trace.size()) {
    const std::size_t end = std::min(trace.find('\n', at), trace.size());
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    const auto stage = line.find("stage=");
    if (line.starts_with("REFLOW_PHASE ") && line.ends_with(tail) && stage != std::string::npos) {
      stages.push_back(line.substr(stage + 6, line.find(' ', stage) - stage - 6));
    }
  }
  return stages;
}

TEST_F(EngineTraffic, ADroppedReceiverIsTracedAbandonedAndStillCounted) {
  engine::detail::override_phase_tracing_for_tests(true);
  const std::uint64_t abandoned = engine::next_mailbox_job();
  const std::uint64_t delivered = engine::next_mailbox_job();
  auto count = counter();
  engine::EngineTask task;
  {
    auto [tx, rx] = core::oneshot<EngineReply>();
    task = activate_document_task(kDoc, std::move(tx), count, abandoned);
  }  // the poster has gone before the task runs
  auto [tx, rx] = core::oneshot<EngineReply>();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(handle->post_task(std::move(task), abandoned));
  const EngineReply reply =
      run(envelope_task(DocumentEnvelope::make(kDoc, std::nullopt, DocumentRequest::undo()),
                        std::move(tx), count, delivered),
          rx);
  // The counter rises after the last trace line of the task.
  EXPECT_EQ(settled_count(*count, 2), 2u);
  const std::string trace = testing::internal::GetCapturedStderr();
  engine::detail::override_phase_tracing_for_tests(std::nullopt);
  EXPECT_TRUE(reply);
  const std::vector<std::string> gone = stages_of(trace, abandoned);
  EXPECT_NE(std::find(gone.begin(), gone.end(), "channel_publish_begin"), gone.end()) << trace;
  EXPECT_NE(std::find(gone.begin(), gone.end(), "channel_abandoned"), gone.end()) << trace;
  EXPECT_EQ(std::find(gone.begin(), gone.end(), "channel_published"), gone.end()) << trace;
  const std::vector<std::string> sent = stages_of(trace, delivered);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "channel_published"), sent.end()) << trace;
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "channel_abandoned"), sent.end()) << trace;
}

TEST_F(EngineTraffic, APostTracesItsEnvelopeAndMailboxStagesUnderOneJob) {
  Shared shared(*handle);
  engine::detail::override_phase_tracing_for_tests(true);
  const std::uint64_t before = engine::next_mailbox_job();
  testing::internal::CaptureStderr();
  shared.post_engine_envelope("crop", kDoc, std::nullopt, DocumentRequest::command("other"));
  settle(shared);
  EXPECT_EQ(settled_count(*handle->published_counter(), 1), 1u);
  const std::string trace = testing::internal::GetCapturedStderr();
  engine::detail::override_phase_tracing_for_tests(std::nullopt);
  const std::vector<std::string> stages = stages_of(trace, before + 1);
  // The owner thread's own stages may come before "mailbox_enqueued".
  ASSERT_GE(stages.size(), 2u) << trace;
  EXPECT_EQ(stages[0], "envelope_created") << trace;
  EXPECT_EQ(stages[1], "mailbox_enqueue_begin") << trace;
  for (const char* stage : {"mailbox_enqueued", "mailbox_owner_entry", "channel_published"}) {
    EXPECT_NE(std::find(stages.begin(), stages.end(), stage), stages.end()) << stage << "\n" << trace;
  }
}

// --- Reply tasks of the application frame -----------------------------------------

TEST_F(EngineTraffic, ReadViewTaskSendsTheResult) {
  using Result = std::expected<int, EngineError>;
  auto count = counter();
  auto [tx, rx] = core::oneshot<Result>();
  EXPECT_EQ(run(engine_reply_task<Result>(std::move(tx), count, 0,
                                          [](EngineOwner&) -> Result { return 41; }),
                rx),
            Result(41));
  auto [tx2, rx2] = core::oneshot<Result>();
  EXPECT_EQ(
      run(engine_reply_task<Result>(std::move(tx2), count, 0,
                                    [](EngineOwner&) -> Result {
                                      return std::unexpected(EngineError::runtime_unavailable());
                                    }),
          rx2),
      Result(std::unexpected(EngineError::runtime_unavailable())));
  EXPECT_EQ(settled_count(*count, 2), 2u);
}

TEST_F(EngineTraffic, ReadViewSlotTaskWritesTheSlotUnlessPoisoned) {
  using Result = std::expected<int, EngineError>;
  auto slot = std::make_shared<core::Guarded<ReplySlot<int>>>();
  slot->lock_ignoring_poison()->flag = true;
  auto count = counter();
  auto run_slot = [&](Result outcome) {
    auto [tx, rx] = core::oneshot<TaskSignal>();
    EXPECT_EQ(run(read_view_slot_task<int>(std::move(tx), count, 0, slot,
                                           [outcome](EngineOwner&) { return outcome; }),
                  rx),
              TaskSignal{});
  };
  run_slot(
      std::unexpected(EngineError::invalid_parameter("read view: vector layers not supported")));
  {
    auto s = slot->lock_ignoring_poison();
    EXPECT_EQ(s->result, std::nullopt);
    EXPECT_EQ(s->error, "invalid parameter: read view: vector layers not supported");
    EXPECT_FALSE(s->flag);
    s->flag = true;
  }
  run_slot(7);
  {
    auto s = slot->lock_ignoring_poison();
    EXPECT_EQ(s->result, 7);
    EXPECT_EQ(s->error, "");
    EXPECT_FALSE(s->flag);
    s->flag = true;
  }
  try {
    auto held = slot->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(slot->is_poisoned());
  run_slot(9);  // still signals
  auto s = slot->lock_ignoring_poison();
  EXPECT_EQ(s->result, 7);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(settled_count(*count, 3), 3u);
}

TEST_F(EngineTraffic, SignalTasksRunTheirOperationAndSignal) {
  auto count = counter();
  bool ran = false;
  auto [tx, rx] = core::oneshot<TaskSignal>();
  run(engine_signal_task(std::move(tx), count, 0,
                         [&ran](EngineOwner&) {
                           ran = true;
                           return EngineError::document_not_found();  // dropped
                         }),
      rx);
  EXPECT_TRUE(ran);
  auto [tx2, rx2] = core::oneshot<TaskSignal>();
  run(view_job_cancel_task(std::move(tx2), count, 0, 12), rx2);
  EXPECT_EQ(doc->cancelled_generations, std::vector<std::uint64_t>{12});
  EXPECT_EQ(settled_count(*count, 2), 2u);
}

TEST(ViewJobCancel, WithTheThirdSlotEmptyItStillSignalsAndCounts) {
  auto spawned = engine::EngineHandle::spawn();
  ASSERT_TRUE(spawned) << spawned.error();
  auto count = counter();
  auto [tx, rx] = core::oneshot<TaskSignal>();
  ASSERT_TRUE(spawned->post_task(view_job_cancel_task(std::move(tx), count, 0, 3)));
  EXPECT_TRUE(rx.recv_timeout(5s));
  EXPECT_EQ(settled_count(*count, 1), 1u);
  spawned->shutdown_until(5s);
}

}  // namespace
}  // namespace orvo::ui
