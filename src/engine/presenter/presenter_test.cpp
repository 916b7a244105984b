#include "engine/presenter/presenter.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "core/sanitizer.h"
#include "engine/presenter/presenter_testing.h"
#include "gpu/executor/executor.h"
#include "gpu/testing.h"

namespace orvo::engine::presenter {
namespace {

using namespace std::chrono_literals;
using testing::make_image;
using testing::ReferenceTile;
using testing::Rgba;
using testing::TileImage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string save_png(const std::string& name, const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                     std::uint32_t h) {
  const std::string path = std::string(ORVO_PRESENTER_TEST_OUTPUT) + "/" + name;
  stbi_write_png(path.c_str(), static_cast<int>(w), static_cast<int>(h), 4, rgba.data(), static_cast<int>(w * 4));
  return path;
}

// Collects native diagnostics events while it lives.
class EventCapture {
 public:
  EventCapture() {
    qor2::set_native_diagnostics_sink([this](const qor2::NativeEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }
  ~EventCapture() { qor2::set_native_diagnostics_sink(nullptr); }
  std::vector<qor2::NativeEvent> named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<qor2::NativeEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<qor2::NativeEvent> events_;
};

struct Placed {
  const TileImage* image;  // null: placeholder
  TileRect rect;
  std::uint64_t id;
};

class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto adapter = gpu::testing::adapter();
    ASSERT_NE(adapter, nullptr);
    gpu::testing::take_validation_messages();
    auto dev = adapter->request_device({"presenter-test"});
    ASSERT_TRUE(dev.has_value());
    device_ = *dev;
    device_->set_uncaptured_error_handler([](const gpu::Error& e) { ADD_FAILURE() << "GPU error: " << e.message; });
  }

  void TearDown() override {
    presenter_.reset();
    if (device_) {
      if (auto last = device_->queue().last_submission()) (void)device_->wait(last, 10s);
    }
    device_.reset();
    EXPECT_THAT(gpu::testing::take_validation_messages(), IsEmpty());
  }

  void make_presenter(std::uint32_t w, std::uint32_t h, std::uint64_t residency = kDefaultResidencyBytes) {
    PresenterOptions o;
    o.frame_slot = slot_;
    o.repaint = [this] { ++repaints_; };
    o.surface_width = w;
    o.surface_height = h;
    o.residency_bytes = residency;
    auto p = Presenter::create(device_, o);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    presenter_ = std::move(*p);
  }

  // A frame of tiles at level 0 of a `level_w` x `level_h` image, shown at
  // `zoom` with the image's top-left corner at `pan`.
  PresentFrame frame_of(const std::vector<Placed>& placed, std::uint32_t level_w, std::uint32_t level_h, double zoom,
                        double pan_x, double pan_y, std::uint64_t revision = 1) {
    PresentFrame f;
    f.document_id = 7;
    f.revision = revision;
    f.render_generation = 1;
    f.level_width = f.full_width = level_w;
    f.level_height = f.full_height = level_h;
    f.view = {0, 0, double(level_w), double(level_h), 1, 1, zoom, 0, 0, zoom, pan_x, pan_y};
    f.viewport_width = presenter_->offscreen().width();
    f.viewport_height = presenter_->offscreen().height();
    for (const auto& p : placed) {
      PresentTile t;
      t.key = {1, f.stamp(), 0, 0, p.rect.x, p.rect.y};
      t.key.node_id = p.id;
      t.rect = p.rect;
      if (p.image) {
        auto it = uploads_.find(p.image);
        if (it == uploads_.end()) it = uploads_.emplace(p.image, testing::upload(*device_, *p.image)).first;
        t.pixels = it->second;
      } else {
        t.placeholder = true;
      }
      f.tiles.push_back(std::move(t));
    }
    return f;
  }

  static std::vector<ReferenceTile> reference_of(const std::vector<Placed>& placed, double zoom, double pan_x,
                                                 double pan_y) {
    std::vector<ReferenceTile> out;
    for (const auto& p : placed) {
      out.push_back({p.image, pan_x + zoom * p.rect.x, pan_y + zoom * p.rect.y,
                     pan_x + zoom * (double(p.rect.x) + p.rect.width),
                     pan_y + zoom * (double(p.rect.y) + p.rect.height)});
    }
    return out;
  }

  std::vector<std::uint8_t> read_published() {
    auto frame = slot_->load();
    if (!frame) return {};
    return testing::read_canvas(*device_, frame->texture);
  }

  std::shared_ptr<gpu::Device> device_;
  std::shared_ptr<FrameSlot> slot_ = std::make_shared<FrameSlot>();
  std::atomic<int> repaints_{0};
  std::unique_ptr<Presenter> presenter_;
  std::map<const TileImage*, std::shared_ptr<const TilePixels>> uploads_;
};

// The three generated tiles.
TileImage eight_bit_tile() {
  return make_image(64, 64, [](std::uint32_t x, std::uint32_t y) {
    return Rgba{x / 63.0f, y / 63.0f, ((x / 8 + y / 8) % 2) ? 0.9f : 0.1f, 1.0f};
  });
}

// A shallow gradient: 8-bit steps would band without dither. Its values are
// whole half floats, so the half-float quantize step keeps them exactly
// whichever rounding the device uses.
TileImage float_gradient_tile() {
  auto half = [](float v) { return static_cast<float>(static_cast<_Float16>(v)); };
  return make_image(
      64, 64, [&](std::uint32_t x, std::uint32_t) {
        const float v = 0.40f + 0.02f * (x / 63.0f);
        return Rgba{half(v), half(v * 0.9f), half(v * 0.8f), 1.0f};
      },
      true);
}

// Half-transparent premultiplied orange, fully transparent in its right quarter.
TileImage half_transparent_tile() {
  return make_image(64, 64, [](std::uint32_t x, std::uint32_t) {
    if (x >= 48) return Rgba{0, 0, 0, 0};
    return Rgba{0.5f * 1.0f, 0.5f * 0.5f, 0.0f, 0.5f};
  });
}

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w,
                   std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  int worst = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::size_t i = (std::size_t{y} * w + x) * 4 + c;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
      }
  return worst;
}

std::array<int, 4> pixel(const std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * w + x) * 4;
  return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

TEST_F(PresenterTest, FrameOfEightBitFloatTranslucentAndPlaceholderTilesMatchTheShaderFormulas) {
  constexpr std::uint32_t W = 256, H = 160;
  make_presenter(W, H);
  const TileImage t8 = eight_bit_tile(), tf = float_gradient_tile(), th = half_transparent_tile();
  const std::vector<Placed> placed = {
      {&t8, {0, 0, 64, 64}, 1}, {&tf, {64, 0, 64, 64}, 2}, {&th, {0, 64, 64, 64}, 3}, {nullptr, {64, 64, 64, 64}, 4}};

  for (double pan_x : {20.0, 23.0}) {
    presenter_->present_frame(frame_of(placed, 128, 128, 1.0, pan_x, 10.0));
    auto got = read_published();
    ASSERT_EQ(got.size(), std::size_t{W} * H * 4);
    auto want = testing::reference_frame(reference_of(placed, 1.0, pan_x, 10.0), W, H);
    const auto x0 = static_cast<std::uint32_t>(pan_x);
    save_png(fmt::format("presenter_frame_pan{}.png", x0), got, W, H);
    EXPECT_EQ(max_difference(got, want, W, 0, 0, W, H), 0) << "at 1:1 the draw is the shader's formulas exactly";

    // The backdrop, the placeholder's 2 x 2 checker and the grid under the
    // transparent quarter.
    EXPECT_EQ(pixel(got, W, W - 1, H - 1), (std::array<int, 4>{20, 20, 20, 255}));
    EXPECT_EQ(pixel(got, W, x0 + 64 + 5, 10 + 64 + 5), (std::array<int, 4>{89, 89, 89, 255}));
    EXPECT_EQ(pixel(got, W, x0 + 64 + 40, 10 + 64 + 5), (std::array<int, 4>{166, 166, 166, 255}));
    // A transparent pixel shows the grid cell of its framebuffer position.
    const std::uint32_t gx = x0 + 56, gy = 10 + 64 + 20;
    const int grey = ((gx / 8 + gy / 8) % 2) ? 219 : 184;
    EXPECT_EQ(pixel(got, W, gx, gy), (std::array<int, 4>{grey, grey, grey, 255}));
    // Dither on the float tile only: without it the float tile differs, the
    // 8-bit tile does not.
    auto undithered = testing::reference_frame(reference_of(placed, 1.0, pan_x, 10.0), W, H, false);
    EXPECT_GT(max_difference(got, undithered, W, x0 + 64, 10, x0 + 128, 74), 0);
    EXPECT_EQ(max_difference(got, undithered, W, x0, 10, x0 + 64, 74), 0);
  }
}

TEST_F(PresenterTest, MinifiedFramesFollowTheLanczosFilter) {
  constexpr std::uint32_t W = 256, H = 128;
  make_presenter(W, H);
  // Fine detail that a plain average would smear differently: stripes and a ring.
  const TileImage img = make_image(128, 128, [](std::uint32_t x, std::uint32_t y) {
    const float dx = x - 64.0f, dy = y - 64.0f;
    const float ring = std::fabs(std::sqrt(dx * dx + dy * dy) - 40.0f) < 3.0f ? 1.0f : 0.0f;
    return Rgba{(x % 3 == 0) ? 0.9f : 0.2f, ring, (y % 5) / 4.0f, 1.0f};
  });
  const std::vector<Placed> placed = {{&img, {0, 0, 128, 128}, 1}};
  for (double zoom : {0.5, 0.25}) {
    presenter_->present_frame(frame_of(placed, 128, 128, zoom, 16.0, 8.0));
    auto got = read_published();
    ASSERT_FALSE(got.empty());
    auto want = testing::reference_frame(reference_of(placed, zoom, 16.0, 8.0), W, H);
    const auto side = static_cast<std::uint32_t>(128 * zoom);
    EXPECT_LE(max_difference(got, want, W, 16, 8, 16 + side, 8 + side), 1) << "zoom " << zoom;
    save_png(fmt::format("presenter_zoom_{}.png", zoom), got, W, H);
  }
}

TEST_F(PresenterTest, FramesAlternateBetweenTheTwoCanvasViews) {
  make_presenter(0, 0);
  EXPECT_EQ(presenter_->offscreen().width(), 1u);
  EXPECT_EQ(presenter_->offscreen().view(0)->texture->size().height, 1u);
  presenter_->configure_surface(64, 32);
  const PresentFrame empty = frame_of({}, 64, 32, 1, 0, 0);
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (int i = 0; i < 3; ++i) {
    presenter_->present_frame(empty);
    auto f = slot_->load();
    ASSERT_TRUE(f.has_value());
    seen.emplace_back(f->texture->label(), f->sequence);
  }
  EXPECT_THAT(seen, ElementsAre(std::pair<std::string, std::uint64_t>{"orvo-canvas-a", 1},
                                std::pair<std::string, std::uint64_t>{"orvo-canvas-b", 2},
                                std::pair<std::string, std::uint64_t>{"orvo-canvas-a", 3}));
  // An empty frame is the backdrop.
  auto got = read_published();
  EXPECT_EQ(pixel(got, 64, 10, 10), (std::array<int, 4>{20, 20, 20, 255}));
  // A new size starts again at view a; sequence numbers keep growing.
  presenter_->configure_surface(48, 32);
  presenter_->present_frame(frame_of({}, 48, 32, 1, 0, 0));
  EXPECT_EQ(slot_->load()->texture->label(), "orvo-canvas-a");
  EXPECT_EQ(slot_->load()->sequence, 4u);
}

TEST(OffscreenPresenterTest, PublishingWithoutADrawnFrameDoesNothing) {
  auto adapter = gpu::testing::adapter();
  ASSERT_NE(adapter, nullptr);
  auto device = *adapter->request_device({"offscreen-test"});
  int repaints = 0;
  auto slot = std::make_shared<FrameSlot>();
  OffscreenPresenter off(slot, std::make_shared<const RepaintCallback>([&] { ++repaints; }));
  off.mark_pending();
  off.publish_frame();  // no views yet: nothing published
  EXPECT_FALSE(slot->load().has_value());
  ASSERT_TRUE(off.configure_view(*device, 8, 8).has_value());
  const auto* first = off.back_view()->texture.get();
  ASSERT_TRUE(off.configure_view(*device, 8, 8).has_value());
  EXPECT_EQ(off.back_view()->texture.get(), first) << "same size: nothing new";
  off.publish_frame();
  EXPECT_FALSE(slot->load().has_value());
  EXPECT_EQ(repaints, 0);
  off.mark_pending();
  off.publish_frame();
  EXPECT_EQ(slot->load()->sequence, 1u);
  EXPECT_EQ(repaints, 1);
  EXPECT_THAT(gpu::testing::take_validation_messages(), IsEmpty());
}

TEST_F(PresenterTest, TileCacheEvictsTheOldestTileNotInTheFrame) {
  make_presenter(64, 64);
  const TileImage small = make_image(8, 8, [](std::uint32_t, std::uint32_t) { return Rgba{0.5f, 0.5f, 0.5f, 1}; });
  std::vector<Placed> all;
  for (std::uint32_t i = 0; i < 128; ++i) all.push_back({&small, {(i % 8) * 8, (i / 8) * 8, 8, 8}, i});
  presenter_->present_frame(frame_of(all, 64, 128, 0.5, 0, 0));
  EXPECT_EQ(presenter_->cached_tiles(), 128u);
  const std::uint64_t quantized = presenter_->counters().quantize_submissions;

  // Tile 0 is in the next frame, so the 129th tile takes tile 1's place.
  presenter_->present_frame(frame_of({all[0], {&small, {0, 0, 8, 8}, 128}}, 64, 128, 0.5, 0, 0));
  auto key = [&](std::uint64_t id, const TileRect& r) {
    return RenderedTileKey{1, {7, 1, 1}, id, 0, r.x, r.y};
  };
  EXPECT_TRUE(presenter_->is_cached(key(0, all[0].rect)));
  EXPECT_FALSE(presenter_->is_cached(key(1, all[1].rect)));
  EXPECT_TRUE(presenter_->is_cached(key(2, all[2].rect)));
  EXPECT_TRUE(presenter_->is_cached(key(128, {0, 0, 8, 8})));
  EXPECT_EQ(presenter_->counters().evictions, 1u);
  EXPECT_EQ(presenter_->counters().quantize_submissions, quantized + 1) << "tile 0 came from the cache";
}

TEST_F(PresenterTest, TilesOfANewRenderStampReplaceTheCache) {
  make_presenter(64, 64);
  const TileImage small = make_image(8, 8, [](std::uint32_t, std::uint32_t) { return Rgba{0.5f, 0.5f, 0.5f, 1}; });
  presenter_->present_frame(frame_of({{&small, {0, 0, 8, 8}, 1}, {&small, {8, 0, 8, 8}, 2}}, 16, 8, 1, 0, 0, 1));
  EXPECT_EQ(presenter_->cached_tiles(), 2u);
  presenter_->present_frame(frame_of({{&small, {0, 0, 8, 8}, 1}}, 16, 8, 1, 0, 0, 2));
  EXPECT_EQ(presenter_->cached_tiles(), 1u);
  EXPECT_EQ(presenter_->counters().evictions, 2u);
}

TEST_F(PresenterTest, ASwitchOfDisplayFormatEmptiesTheCacheOnce) {
  EventCapture events;
  make_presenter(32, 32);
  const TileImage small = make_image(8, 8, [](std::uint32_t, std::uint32_t) { return Rgba{0.2f, 0.4f, 0.6f, 1}; });
  ASSERT_TRUE(presenter_->set_display_format(DisplayFormat::hdr(2.5f)).has_value());
  presenter_->present_frame(frame_of({{&small, {0, 0, 8, 8}, 1}}, 8, 8, 1, 0, 0));
  ASSERT_EQ(presenter_->cached_tiles(), 1u);
  const auto before = events.named("display_format").size();
  const auto evictions = presenter_->counters().evictions;
  ASSERT_TRUE(presenter_->sync_display_format().has_value());
  EXPECT_EQ(presenter_->cached_tiles(), 0u);
  EXPECT_EQ(presenter_->counters().evictions, evictions + 1);
  ASSERT_TRUE(presenter_->sync_display_format().has_value());
  EXPECT_EQ(presenter_->counters().evictions, evictions + 1);
  auto switched = events.named("display_format");
  ASSERT_EQ(switched.size(), before + 1);
  EXPECT_EQ(switched.back().fields[0].second, "\"HdrScRgbF16 { sdr_white_scale: 2.5 }\"");
  EXPECT_EQ(switched.back().fields[1].second, "\"SdrBgra8\"");
  EXPECT_EQ(slot_->load()->texture->format(), gpu::TextureFormat::Rgba16Float);
  presenter_->present_frame(frame_of({{&small, {0, 0, 8, 8}, 1}}, 8, 8, 1, 0, 0));
  EXPECT_EQ(slot_->load()->texture->format(), gpu::TextureFormat::Bgra8Unorm) << "back on the 8-bit canvas";
}

TEST_F(PresenterTest, ScRgbFramesAreLinearLightTimesTheWhiteScaleWithoutDither) {
  make_presenter(48, 16);
  ASSERT_TRUE(presenter_->set_display_format(DisplayFormat::hdr(2.5f)).has_value());
  const TileImage white = make_image(16, 16, [](std::uint32_t, std::uint32_t) { return Rgba{1, 1, 1, 1}; });
  const TileImage grey = make_image(16, 16, [](std::uint32_t, std::uint32_t) { return Rgba{0.5f, 0.5f, 0.5f, 1}; });
  const TileImage gradient = float_gradient_tile();
  presenter_->present_frame(frame_of({{&white, {0, 0, 16, 16}, 1}, {&grey, {16, 0, 16, 16}, 2}}, 48, 16, 1, 0, 0));
  auto frame = slot_->load();
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->texture->format(), gpu::TextureFormat::Rgba16Float);
  auto got = testing::read_canvas_f16(*device_, frame->texture);
  ASSERT_FALSE(got.empty());
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return got[(std::size_t{y} * 48 + x) * 4 + c]; };
  EXPECT_FLOAT_EQ(at(8, 8, 0), 2.5f) << "opaque white is the white scale";
  EXPECT_NEAR(at(24, 8, 1), 0.21404f * 2.5f, 1e-3f) << "sRGB 0.5 in linear light";
  EXPECT_NEAR(at(40, 8, 2), 2.5f * 0.0071944077f, 1e-4f) << "the backdrop";

  // A float tile is not dithered in scRGB: every column is one value.
  presenter_->present_frame(frame_of({{&gradient, {0, 0, 48, 16}, 3}}, 48, 16, 1, 0, 0));
  got = testing::read_canvas_f16(*device_, slot_->load()->texture);
  ASSERT_FALSE(got.empty());
  for (std::uint32_t y = 1; y < 16; ++y) EXPECT_EQ(at(5, y, 0), at(5, 0, 0)) << "row " << y;
}

TEST_F(PresenterTest, QuantizedEightBitChannelsAndBufferGrowth) {
  make_presenter(64, 64);
  EXPECT_EQ(presenter_->quad_capacity(), 4u);
  const TileImage fifth = make_image(4, 4, [](std::uint32_t, std::uint32_t) { return Rgba{0.2f, 0.2f, 0.2f, 1}; });
  auto tiles = [&](std::uint32_t n) {
    std::vector<Placed> out;
    for (std::uint32_t i = 0; i < n; ++i) out.push_back({&fifth, {(i % 8) * 4, (i / 8) * 4, 4, 4}, i});
    return out;
  };
  presenter_->present_frame(frame_of(tiles(5), 32, 12, 2, 0, 0));
  EXPECT_EQ(presenter_->quad_capacity(), 8u);
  auto got = read_published();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(pixel(got, 64, 3, 3), (std::array<int, 4>{51, 51, 51, 255})) << "0.2 quantizes to 51/255";
  presenter_->present_frame(frame_of(tiles(20), 32, 12, 2, 0, 0));
  EXPECT_EQ(presenter_->quad_capacity(), 20u);
  presenter_->present_frame(frame_of({}, 32, 12, 2, 0, 0));
  EXPECT_EQ(presenter_->quad_capacity(), 20u) << "buffers never shrink";
  EXPECT_EQ(pixel(read_published(), 64, 3, 3), (std::array<int, 4>{20, 20, 20, 255})) << "no tiles: still cleared";
}

TEST_F(PresenterTest, AKeyedFrameIsDrawnAgainOnlyOnceItsTilesAreComplete) {
  make_presenter(32, 32);
  const TileImage small = make_image(8, 8, [](std::uint32_t, std::uint32_t) { return Rgba{0.2f, 0.4f, 0.6f, 1}; });
  const FrameIdentity id{1, 9, 7, 1, 1, 0};
  const std::vector<Placed> partial = {{&small, {0, 0, 8, 8}, 1}, {nullptr, {8, 0, 8, 8}, 2}};
  presenter_->present_frame(frame_of(partial, 16, 8, 1, 0, 0), id);
  presenter_->present_frame(frame_of(partial, 16, 8, 1, 0, 0), id);
  EXPECT_EQ(presenter_->offscreen().frame_seq(), 1u) << "a repeat with a placeholder is skipped";
  presenter_->present_frame(frame_of({{&small, {0, 0, 8, 8}, 1}, {&small, {8, 0, 8, 8}, 2}}, 16, 8, 1, 0, 0), id);
  EXPECT_EQ(presenter_->offscreen().frame_seq(), 2u);
  // Placeholders only: drawn, and no key is kept.
  presenter_->present_frame(frame_of({{nullptr, {0, 0, 8, 8}, 1}}, 16, 8, 2, 0, 0), id);
  EXPECT_FALSE(presenter_->last_key().has_value());
}

TEST_F(PresenterTest, ErrorsCaughtInOneScopeAreAllReportedAndValidationWins) {
  EventCapture events;
  make_presenter(32, 32);
  auto result = presenter_->with_error_scopes([&] {
    device_->inject_fault(gpu::Fault::OutOfMemory);
    (void)device_->create_texture({"too-much", {16, 16, 1}, gpu::TextureFormat::Rgba8Unorm,
                                   gpu::TextureUsage::TextureBinding});
    (void)device_->create_buffer({"no-usage", 16, 0});
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RenderFailureKind::GpuValidation);
  auto scope_events = events.named("gpu_scope_error");
  ASSERT_EQ(scope_events.size(), 2u);
  EXPECT_EQ(scope_events[1].fields[0].second, "\"Out of Memory\"");
  // The engine keeps drawing.
  presenter_->present_frame(frame_of({}, 32, 32, 1, 0, 0));
  EXPECT_EQ(slot_->load()->sequence, 1u);
}

TEST_F(PresenterTest, CreationFailuresAreRecordedOnceWithTheirStage) {
  EventCapture events;
  device_->set_uncaptured_error_handler(nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    device_->inject_fault(gpu::Fault::OutOfMemory);
    PresenterOptions o;
    o.frame_slot = slot_;
    auto created = Presenter::create(device_, o);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, RenderFailureKind::GpuExecution);
    EXPECT_EQ(created.error().message, "Out of Memory");
  }
  auto failures = events.named("native_failure");
  ASSERT_EQ(failures.size(), 2u) << "one event per failed creation";
  EXPECT_EQ(failures[0].fields[0].second, "\"pipeline_or_resource_create\"");
  EXPECT_EQ(failures[0].fields[1].second, "\"GpuExecution(\\\"Out of Memory\\\")\"");
  EXPECT_EQ(events.named("gpu_scope_error").size(), 2u);
  EXPECT_EQ(events.named("stage_begin").size(), 2u);
}

TEST_F(PresenterTest, ARefusedTileReservationSkipsTheTileOnly) {
  // Under the leak checker this run ends with blocks of the software Vulkan
  // driver that nothing references (a 320-byte block and a compiled shader);
  // none of ours leaks. Until that is tracked down to the driver or to us it
  // runs in the ordinary build only.
  if (core::kAddressSanitizer) GTEST_SKIP() << "leaves driver blocks the leak checker reports";
  // Room for the buffers and the placeholder texture, not for a 64 x 64 tile.
  make_presenter(64, 64, 4 * 64 + 4 * 256 + 4 + 1000);
  const TileImage t8 = eight_bit_tile();
  presenter_->present_frame(frame_of({{&t8, {0, 0, 64, 64}, 1}, {nullptr, {64, 0, 64, 64}, 2}}, 128, 64, 0.5, 0, 0));
  EXPECT_EQ(presenter_->counters().refused_reservations, 1u);
  EXPECT_EQ(presenter_->cached_tiles(), 0u);
  auto got = read_published();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(pixel(got, 64, 5, 5), (std::array<int, 4>{20, 20, 20, 255})) << "the refused tile is not drawn";
  EXPECT_EQ(pixel(got, 64, 40, 5), (std::array<int, 4>{89, 89, 89, 255}));
}

// The interface samples published views on its own thread while the owner
// keeps drawing: every sampled view holds one whole frame, never a mix, and
// never one older than the frame taken.
TEST_F(PresenterTest, SamplingOnAnotherThreadSeesWholeFrames) {
  constexpr std::uint32_t S = 64;
  make_presenter(S, S);
  std::vector<TileImage> solid;
  for (int i = 0; i < 24; ++i) {
    const float v = (40 + 8 * i) / 255.0f;
    solid.push_back(make_image(S, S, [v](std::uint32_t, std::uint32_t) { return Rgba{v, v, v, 1}; }));
  }
  std::atomic<bool> done{false};
  std::vector<std::string> problems;
  std::thread ui([&] {
    std::uint64_t last_seq = 0;
    while (!done.load()) {
      auto frame = slot_->load();
      if (!frame || frame->sequence == last_seq) {
        std::this_thread::yield();
        continue;
      }
      last_seq = frame->sequence;
      auto px = testing::read_canvas(*device_, frame->texture);
      if (px.empty()) continue;
      const int first = px[0];
      for (std::size_t i = 0; i < px.size(); i += 4) {
        if (px[i] != first) {
          problems.push_back(fmt::format("frame {} mixes {} and {}", frame->sequence, first, px[i]));
          break;
        }
      }
      const int drawn_index = (first - 40) / 8;  // frame n drew image n - 1
      if (drawn_index + 1 < static_cast<int>(frame->sequence)) {
        problems.push_back(fmt::format("frame {} showed the older frame {}", frame->sequence, drawn_index + 1));
      }
    }
  });
  for (std::size_t i = 0; i < solid.size(); ++i) {
    presenter_->present_frame(frame_of({{&solid[i], {0, 0, S, S}, i}}, S, S, 1, 0, 0, i + 1));
    std::this_thread::sleep_for(2ms);
  }
  done = true;
  ui.join();
  EXPECT_THAT(problems, IsEmpty());
}

TEST(TileGeometry, LevelSizesAndQuads) {
  EXPECT_EQ(level_size(1001, 3, 2), (std::pair<std::uint32_t, std::uint32_t>{251, 1}));
  EXPECT_EQ(level_size(1, 1, 5), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  // A 64-texel tile at x 64 of a 128-wide level, zoom 0.5, pan 16: screen 48..80 of 128.
  const FrameView v{0, 0, 128, 128, 1, 1, 0.5, 0, 0, 0.5, 16, 0};
  const TileQuad q = tile_quad({64, 0, 64, 64}, 128, 128, v, 128, 64);
  EXPECT_FLOAT_EQ(q.corners[0][0], 2.0f * 48 / 128 - 1);
  EXPECT_FLOAT_EQ(q.corners[1][0], 2.0f * 80 / 128 - 1);
  EXPECT_FLOAT_EQ(q.corners[0][1], 1.0f);
  EXPECT_FLOAT_EQ(q.corners[2][1], 0.0f);
}

TEST(AuxiliaryTargets, RolesGetTheirTargetsAndRefusalsKeepTheOldOnes) {
  auto adapter = gpu::testing::adapter();
  ASSERT_NE(adapter, nullptr);
  auto device = *adapter->request_device({"aux-test"});
  auto budget = core::new_budget(3, 64 * 64 * 4 * 3);
  auto nav_slot = std::make_shared<FrameSlot>();
  int repaints = 0;
  auto repaint = std::make_shared<const RepaintCallback>([&] { ++repaints; });
  AuxiliaryTargetSet nav(AuxiliaryRole::Navigator, budget, nav_slot, repaint);
  nav.acquire_auxiliary_targets(*device, 0, 0);
  EXPECT_EQ(nav.target_count(), 1u);
  EXPECT_EQ(nav.target(0)->canvas().texture->label(), "orvo-aux-Navigator-0");

  auto split_budget = core::new_budget(3, 64 * 64 * 4 * 3);
  AuxiliaryTargetSet split(AuxiliaryRole::Split, split_budget, std::make_shared<FrameSlot>(), repaint);
  split.acquire_auxiliary_targets(*device, 64, 64);
  ASSERT_EQ(split.target_count(), 2u);
  EXPECT_EQ(split.target(1)->canvas().texture->label(), "orvo-aux-Split-1");
  // Growing needs the old and the new pair at once: the second new target is refused.
  split.acquire_auxiliary_targets(*device, 64, 96);
  EXPECT_TRUE(split.failed());
  EXPECT_EQ(split.target(0)->canvas().texture->size().height, 64u);
  EXPECT_EQ(split_budget->snapshot().items, 2u) << "the partial new list was dropped";
  split.acquire_auxiliary_targets(*device, 1u << 31, 1u << 31);
  EXPECT_TRUE(split.failed());

  // Publication: nothing without a drawn frame, then the frame with its target.
  nav.publish_auxiliary_frame();
  EXPECT_FALSE(nav_slot->load().has_value());
  nav.set_drawn(0, DrawnFrame{7, 3, 3, 1, 0});
  nav.publish_auxiliary_frame();
  auto published = nav_slot->load();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->sequence, 1u);
  EXPECT_EQ(published->drawn->epoch, 3u);
  EXPECT_EQ(nav.in_flight(), 1u);
  EXPECT_EQ(repaints, 1);
  EXPECT_THAT(gpu::testing::take_validation_messages(), IsEmpty());
}

TEST_F(PresenterTest, ClippingSettingsOutsideTheirRangesAreIgnored) {
  make_presenter(16, 16);
  presenter_->present_frame(frame_of({}, 16, 16, 1, 0, 0));
  presenter_->set_display_clipping(7, 0, {0, 0, 0.7f, 0.1f, 1, 1});
  EXPECT_FALSE(presenter_->display_clipping().has_value());
  presenter_->set_display_clipping(7, 0, {0, 0, 0.9f, 0.1f, 1, 1});
  EXPECT_TRUE(presenter_->display_clipping().has_value());
  presenter_->set_display_clipping(7, 0, {0, 0, 0.9f, std::nanf(""), 1, 1});
  EXPECT_EQ(presenter_->display_clipping()->shadow, 0.1f);
}

}  // namespace
}  // namespace orvo::engine::presenter
