#include "engine/owner/presentation.h"

#include <cmath>
#include <limits>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/owner/engine_owner.h"
#include "engine/owner/read_views.h"
#include "engine/presenter/presenter_testing.h"
#include "gpu/testing.h"

namespace orvo::engine {
namespace {

using ::testing::IsEmpty;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The device of the running test (each test makes its own and drops it
// before the program ends).
std::shared_ptr<gpu::Device>& test_device() {
  static std::shared_ptr<gpu::Device> device;
  return device;
}
std::shared_ptr<gpu::Device> shared_device() { return test_device(); }

// Open documents as the document runtime would describe them.
class FakeDocuments : public PresentationHooks {
 public:
  struct Doc {
    ViewGeometry geometry;
    std::optional<NativeViewMatrix> native;
    std::optional<ViewState> installed;
    std::uint64_t revision = 1;
  };
  std::map<std::uint64_t, Doc> docs;
  std::vector<ViewState> presented;
  std::map<std::uint64_t, std::uint64_t> epochs;  // the runtime's current epoch per document
  std::optional<EngineError> draw_failure;

  bool is_open(EngineOwner&, std::uint64_t d) override { return docs.contains(d); }
  std::optional<ViewGeometry> view_geometry(EngineOwner&, std::uint64_t d) override {
    if (!docs.contains(d)) return std::nullopt;
    return docs[d].geometry;
  }
  std::optional<NativeViewMatrix> native_view(EngineOwner&, std::uint64_t d) override { return docs[d].native; }
  std::optional<ViewState> installed_view(EngineOwner&, std::uint64_t d) override {
    if (!docs.contains(d)) return std::nullopt;
    return docs[d].installed;
  }
  std::optional<std::uint64_t> session_revision(EngineOwner&, std::uint64_t d) override {
    if (!docs.contains(d)) return std::nullopt;
    return docs[d].revision;
  }
  std::expected<void, EngineError> present_view(EngineOwner& owner, const ViewState& s,
                                                presenter::Presenter*) override {
    presented.push_back(s);
    owner.runtime.presented = s.document;
    docs[s.document].installed = s;
    docs[s.document].native = NativeViewMatrix{s.zoom, 0, 0, s.zoom, s.pan_x, s.pan_y};
    return {};
  }
  std::expected<std::shared_ptr<gpu::Device>, presenter::RenderFailure> presenter_device(EngineOwner&) override {
    if (device_failure) return std::unexpected(*device_failure);
    auto d = shared_device();
    if (!d) return std::unexpected(presenter::RenderFailure::of(presenter::RenderFailureKind::GpuDeviceUnavailable, "x"));
    if (oom_at_creation) d->inject_fault(gpu::Fault::OutOfMemory);
    return d;
  }
  std::optional<presenter::RenderFailure> device_failure;
  bool oom_at_creation = false;
  std::expected<ReadView, EngineError> build_read_view(EngineOwner& owner, const BindRequest& r) override {
    if (owner.runtime.presented != r.document) {
      return std::unexpected(EngineError::invalid_parameter("read view requires the document to be the active document"));
    }
    const std::uint64_t epoch = r.epoch.value_or(epochs[r.document]);
    return ReadView{{r.document, epoch, r.role}, docs[r.document].revision, r.flags};
  }
  std::expected<void, EngineError> draw_auxiliary_view(EngineOwner&, AuxiliarySlot& slot, const ReadView& view,
                                                       const ReadViewParams& params) override {
    if (draw_failure) return std::unexpected(*draw_failure);
    auto& targets = slot.targets();
    targets.acquire_auxiliary_targets(*shared_device(), params.width, params.height);
    targets.set_drawn(0, presenter::DrawnFrame{view.key.document, view.key.epoch,
                                               static_cast<std::uint8_t>(view.key.role), view.revision, 0});
    targets.publish_auxiliary_frame();
    return {};
  }
};

class PresentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto adapter = gpu::testing::adapter();
    ASSERT_NE(adapter, nullptr);
    auto d = adapter->request_device({"presentation-test"});
    ASSERT_TRUE(d.has_value());
    test_device() = *d;
    auto fake = std::make_unique<FakeDocuments>();
    docs_ = fake.get();
    owner_.hooks.presentation = std::move(fake);
  }
  void TearDown() override {
    owner_.presenter_holder.presenter.reset();
    owner_.aux_views = AuxiliaryViews{};
    owner_.exchange = FrameExchange{};
    if (auto& d = test_device()) {
      if (auto last = d->queue().last_submission()) (void)d->wait(last, std::chrono::seconds(10));
    }
    test_device().reset();
    EXPECT_THAT(gpu::testing::take_validation_messages(), IsEmpty());
  }
  FakeDocuments::Doc& open(std::uint64_t id, std::uint32_t w, std::uint32_t h, std::uint32_t orientation = 0) {
    auto& d = docs_->docs[id];
    d.geometry = {w, h, std::nullopt, orientation};
    return d;
  }

  EngineOwner owner_{std::make_shared<WakeHookSlot>()};
  FakeDocuments* docs_ = nullptr;
};

TEST_F(PresentationTest, DocumentViewRequests) {
  struct Case {
    const char* what;
    std::uint32_t w, h, orientation;
    std::optional<NativeViewMatrix> current;
    std::optional<HostViewport> host;
    ViewRequest request;
    std::optional<NativeView> want;
    const char* error;
  };
  const NativeViewMatrix unit{1, 0, 0, 1, 0, 0};
  const std::vector<Case> cases = {
      {"fit into the default viewport", 4000, 3000, 0, {}, {}, ViewRequest::fit(), NativeView{0.256, 0, 0}, nullptr},
      {"fit magnifies", 100, 100, 0, {}, {}, ViewRequest::fit(), NativeView{7.68, 128, 0}, nullptr},
      {"fit clamps to 32", 1, 1, 0, {}, {}, ViewRequest::fit(), NativeView{32, 496, 368}, nullptr},
      {"fit clamps to 0.01", 1000000, 1, 0, {}, {}, ViewRequest::fit(), NativeView{0.01, -4488, 383.995}, nullptr},
      {"rotated image is fitted upright", 3000, 2000, 90, {}, {}, ViewRequest::fit(), NativeView{0.256, 256, 0},
       nullptr},
      {"zoom about a point", 400, 300, 0, unit, {}, ViewRequest::zoom_to(2, 100.0, 100.0),
       NativeView{2, -100, -100}, nullptr},
      {"zoom by a factor about the centre", 400, 300, 0, unit, {}, ViewRequest::zoom_by(2),
       NativeView{2, -512, -384}, nullptr},
      {"a non-finite anchor is the centre", 400, 300, 0, unit, {}, ViewRequest::zoom_to(2, kInf, std::nan("")),
       NativeView{2, -512, -384}, nullptr},
      {"snapped to device pixels", 400, 300, 0, NativeViewMatrix{0.5, 0, 0, 0.5, 10.3, 4.26},
       HostViewport{2.0, 800, 600}, ViewRequest::pan_by(0, 0), NativeView{0.5, 10.5, 4.5}, nullptr},
      {"pan by infinity", 400, 300, 0, unit, {}, ViewRequest::pan_by(kInf, 0), {},
       "Native viewport intent: InvalidViewport"},
      {"zoom by NaN", 400, 300, 0, unit, {}, ViewRequest::zoom_by(std::nan("")), {},
       "Native viewport intent: InvalidViewport"},
      {"zoom without a view", 400, 300, 0, {}, {}, ViewRequest::zoom_to(2), {},
       "Native viewport intent: no current view"},
      {"skewed view", 400, 300, 0, NativeViewMatrix{1, 0.1, 0, 1, 0, 0}, {}, ViewRequest::zoom_to(2), {},
       "Native view requires uniform zoom"},
      {"zero-width host", 400, 300, 0, unit, HostViewport{1.0, 0, 768}, ViewRequest::fit(), {},
       "Invalid native viewport host dimensions"},
      {"NaN host scale", 400, 300, 0, unit, HostViewport{std::nan(""), 100, 100}, ViewRequest::fit(), {},
       "Invalid native viewport host dimensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    docs_->docs.clear();
    docs_->presented.clear();
    auto& d = open(5, c.w, c.h, c.orientation);
    d.native = c.current;
    owner_.presenter_holder.viewport = c.host;
    auto got = configure_document_view(owner_, 5, c.request);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_THAT(docs_->presented, IsEmpty()) << "a refusal presents nothing";
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_NEAR(got->zoom, c.want->zoom, 1e-9);
    EXPECT_NEAR(got->pan_x, c.want->pan_x, 1e-9);
    EXPECT_NEAR(got->pan_y, c.want->pan_y, 1e-9);
    ASSERT_EQ(docs_->presented.size(), 1u);
    if (c.orientation == 90) {
      EXPECT_EQ(docs_->presented[0].image_width, c.h);
      EXPECT_EQ(docs_->presented[0].image_height, c.w);
    }
  }
  EXPECT_EQ(configure_document_view(owner_, 99, ViewRequest::fit()).error().kind(),
            EngineError::Kind::DocumentNotFound);
}

TEST_F(PresentationTest, PresenterCreationFailuresNameTheirStage) {
  docs_->device_failure = presenter::RenderFailure::of(presenter::RenderFailureKind::GpuExecution, "bound elsewhere");
  auto failed = ensure_presenter(owner_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "gpu: gpu_execution") << "only the kind reaches the caller";
  docs_->device_failure.reset();
  docs_->oom_at_creation = true;
  failed = ensure_presenter(owner_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "presenter: gpu_execution");
  EXPECT_EQ(owner_.presenter_holder.presenter, nullptr);
  docs_->oom_at_creation = false;
  ASSERT_TRUE(ensure_presenter(owner_).has_value()) << "a failed creation is tried again";
  const auto* created = owner_.presenter_holder.presenter.get();
  ASSERT_TRUE(ensure_presenter(owner_).has_value());
  EXPECT_EQ(owner_.presenter_holder.presenter.get(), created);
  // 1000 x 700 at scale 1.5 is a 1500 x 1050 surface; a bad scale counts as 1.
  EXPECT_EQ(surface_size({1.5, 1000, 700}), (std::pair<std::uint32_t, std::uint32_t>{1500, 1050}));
  for (double scale : {0.0, -2.0, kInf, std::nan("")}) {
    EXPECT_EQ(surface_size({scale, 1000, 700}), (std::pair<std::uint32_t, std::uint32_t>{1000, 700}));
  }
  EXPECT_EQ(surface_size({1.0, 0, 700}), (std::pair<std::uint32_t, std::uint32_t>{1, 700}));
}

TEST_F(PresentationTest, PresentingADocumentFitsItOrShowsItsInstalledView) {
  EXPECT_EQ(present_document(owner_, 3).error().kind(), EngineError::Kind::DocumentNotFound);
  open(3, 4000, 3000);
  ASSERT_TRUE(present_document(owner_, 3).has_value());
  ASSERT_EQ(docs_->presented.size(), 1u);
  EXPECT_NEAR(docs_->presented[0].zoom, 0.256, 1e-12);
  EXPECT_EQ(owner_.runtime.presented, 3u);
  ASSERT_TRUE(set_host_viewport(owner_, {1.0, 800, 600}).has_value());
  ASSERT_TRUE(present_document(owner_, 3).has_value());
  EXPECT_EQ(docs_->presented.back().viewport_width, 800u);
  EXPECT_NEAR(docs_->presented.back().zoom, 0.256, 1e-12) << "the installed view is kept";
}

TEST_F(PresentationTest, HostViewportSizesTheSurface) {
  ASSERT_TRUE(ensure_presenter(owner_).has_value());
  open(3, 400, 300);
  ASSERT_TRUE(present_document(owner_, 3).has_value());
  const auto before = docs_->presented.size();
  ASSERT_TRUE(set_host_viewport(owner_, {1.5, 200, 100}).has_value());
  EXPECT_EQ(owner_.presenter_holder.presenter->offscreen().width(), 300u);
  EXPECT_EQ(docs_->presented.size(), before + 1);
  ASSERT_TRUE(set_host_viewport(owner_, {1.5, 200, 100}).has_value());
  EXPECT_EQ(docs_->presented.size(), before + 1) << "the same viewport again does nothing";
  for (double scale : {0.0, std::nan("")}) {
    ASSERT_TRUE(set_host_viewport(owner_, {scale, 120, 90}).has_value());
    EXPECT_EQ(owner_.presenter_holder.presenter->offscreen().width(), 120u);
    EXPECT_EQ(owner_.presenter_holder.presenter->offscreen().height(), 90u);
  }
}

TEST_F(PresentationTest, ViewTargets) {
  auto& d = open(3, 4000, 3000);
  d.revision = 6;
  ASSERT_TRUE(present_document(owner_, 3).has_value());
  const ViewTarget good{3, 6, 1.0, 1024, 768, 4000, 3000};
  struct Case {
    const char* what;
    ViewTarget target;
    NativeView transform;
    const char* error;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"accepted", good, {0.5, 10, 20}, nullptr},
      {"zoom below 0.01", good, {0.009, 0, 0}, "stale or invalid view target"},
      {"zoom above 32", good, {32.5, 0, 0}, "stale or invalid view target"},
      {"infinite pan", good, {1, kInf, 0}, "stale or invalid view target"},
      {"another viewport size", {3, 6, 1.0, 800, 768, 4000, 3000}, {1, 0, 0}, "stale or invalid view target"},
      {"another document", {4, 6, 1.0, 1024, 768, 4000, 3000}, {1, 0, 0}, "stale or invalid view target"},
      {"rotated since", {3, 6, 1.0, 1024, 768, 3000, 4000}, {1, 0, 0}, "view output changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = set_view_target(owner_, c.target, c.transform);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(docs_->presented.back().zoom, 0.5);
      EXPECT_EQ(docs_->presented.back().pan_y, 20);
    }
  }
  auto stale = set_view_target(owner_, {3, 5, 1.0, 1024, 768, 4000, 3000}, {1, 0, 0});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), EngineError::stale_revision(5, 6));
  d.installed.reset();
  EXPECT_EQ(set_view_target(owner_, good, {1, 0, 0}).error().text(), "view has no host");
}

TEST_F(PresentationTest, AuxiliaryReadViews) {
  open(3, 400, 300);
  open(4, 400, 300);
  ASSERT_TRUE(present_document(owner_, 3).has_value());
  const ReadViewParams params{64, 48, 1, 0, 0};

  EXPECT_EQ(bind_read_view(owner_, {3, 1, AuxiliaryRole::Primary, params, {}}).error().text(),
            "auxiliary views support Split, Pip and Navigator roles only (primary is tag-only)");

  // Split: bound, drawn and published; a released epoch can never be bound again.
  auto split = bind_read_view(owner_, {3, 1, AuxiliaryRole::Split, params, {}});
  ASSERT_TRUE(split.has_value()) << split.error().display();
  ASSERT_TRUE(owner_.exchange.role(AuxiliaryRole::Split).slot->load().has_value());
  ASSERT_TRUE(release_read_view(owner_, split->key).has_value());
  EXPECT_FALSE(owner_.exchange.role(AuxiliaryRole::Split).slot->load().has_value());
  EXPECT_EQ(bind_read_view(owner_, {3, 1, AuxiliaryRole::Split, params, {}}).error().text(),
            "read view binding epoch is closed or superseded (tombstoned)");
  EXPECT_EQ(release_read_view(owner_, {3, 1, AuxiliaryRole::Primary}).error().text(),
            "read view drop is tag-only for ViewRole::Primary");

  // A bind of another epoch cancels the role's queued requests of older epochs.
  auto& pip_exchange = *owner_.exchange.role(AuxiliaryRole::Pip).exchange;
  ViewRequestEntry older{{3, 1, AuxiliaryRole::Pip}, 1};
  ViewRequestEntry other_doc{{4, 1, AuxiliaryRole::Pip}, 2};
  pip_exchange.push(older);
  pip_exchange.push(other_doc);
  ASSERT_TRUE(bind_read_view(owner_, {3, 2, AuxiliaryRole::Pip, params, {}}).has_value());
  EXPECT_TRUE(older.cancel->load());
  EXPECT_FALSE(other_doc.cancel->load());
  EXPECT_EQ(pip_exchange.queued().size(), 1u);

  // After a task: the navigator whose frame shows an older revision goes, the
  // picture-in-picture view of the presented document stays.
  ASSERT_TRUE(bind_read_view(owner_, {3, 2, AuxiliaryRole::Navigator, params, {}}).has_value());
  docs_->docs[3].revision = 2;
  publish_document_updates(owner_);
  EXPECT_TRUE(owner_.aux_views.read_views.contains({3, 2, AuxiliaryRole::Pip}));
  EXPECT_FALSE(owner_.aux_views.read_views.contains({3, 2, AuxiliaryRole::Navigator}));
  EXPECT_FALSE(owner_.aux_views.bindings[2].has_value());

  // Presenting another document releases the views of the first.
  ASSERT_TRUE(present_document(owner_, 4).has_value());
  publish_document_updates(owner_);
  EXPECT_TRUE(owner_.aux_views.read_views.empty());
  EXPECT_TRUE(owner_.aux_views.tombstones.contains({3, 2, AuxiliaryRole::Pip}));
}

TEST_F(PresentationTest, CancellingStaleRequestsCountsOnlyNewCancellations) {
  AuxiliaryExchange exchange;
  std::vector<ViewRequestEntry> entries;
  for (std::uint64_t g = 1; g <= 4; ++g) {
    entries.push_back({{3, 1, AuxiliaryRole::Navigator}, g});
    exchange.push(entries.back());
  }
  entries[0].cancel->store(true);  // cancelled by its requester already
  EXPECT_EQ(exchange.cancel_requests_before(3), 2u);
  ASSERT_EQ(exchange.queued().size(), 1u);
  EXPECT_EQ(exchange.queued()[0].generation, 4u);
  EXPECT_FALSE(entries[3].cancel->load());
}

TEST_F(PresentationTest, FrameNotesReachThePublishedFrameThatShowsThem) {
  FrameNotes notes;
  for (std::uint64_t i = 0; i < 17; ++i) notes.add({{1, i, 0}, "n", std::nullopt, 1, false});
  EXPECT_FALSE(notes.find({1, 0, 0}).has_value()) << "the 17th note drops the oldest";
  notes.add({{1, 5, 0}, "again", std::nullopt, 1, true});
  EXPECT_EQ(notes.snapshot().back().label, "again");
  EXPECT_EQ(notes.snapshot().size(), 16u);

  ASSERT_TRUE(ensure_presenter(owner_).has_value());
  auto& device = *shared_device();
  const auto image = presenter::testing::make_image(
      8, 8, [](std::uint32_t, std::uint32_t) { return presenter::testing::Rgba{0.5f, 0.5f, 0.5f, 1}; });
  presenter::PresentFrame frame;
  frame.document_id = 3;
  frame.revision = 9;
  frame.render_generation = 2;
  frame.level_width = frame.full_width = 8;
  frame.level_height = frame.full_height = 8;
  frame.view = {0, 0, 8, 8, 1, 1, 1, 0, 0, 1, 0, 0};
  frame.viewport_width = 1024;
  frame.viewport_height = 768;
  presenter::PresentTile tile;
  tile.key = {1, frame.stamp(), 0, 0, 0, 0};
  tile.pixels = presenter::testing::upload(device, image);
  tile.rect = {0, 0, 8, 8};
  frame.tiles.push_back(tile);
  owner_.exchange.frame_notes->add({{3, 9, 2}, "brush-1", 42, 3, true});
  owner_.presenter_holder.presenter->present_frame(frame);
  attach_frame_note(owner_);
  auto published = owner_.exchange.frame_slot->load();
  ASSERT_TRUE(published.has_value());
  ASSERT_TRUE(published->note.has_value());
  EXPECT_EQ(published->note->label, "brush-1");
  EXPECT_EQ(published->note->proxy, 42u);
}

}  // namespace
}  // namespace orvo::engine
