#pragma once
// The canvas presenter: draws one frame of the presented document into the
// back canvas view and publishes it.
//
//   auto p = Presenter::create(device, {slot, repaint, width, height});
//   p->present_frame(frame);          // quantize new tiles, draw, publish
//
// Each rendered tile is quantized once (per render stamp and display format)
// into a display texture kept in a bounded cache (128 entries and the
// view-residency pool's bytes; eviction never takes a tile of the frame being
// drawn). All tiles are then drawn as quads in one render pass: a 2 x 2 grey
// checker for placeholders; the tile bilinearly at 1:1 and when magnifying,
// through a Lanczos filter when minifying; an 8-pixel grid of greys under
// translucent pixels that stays in place when the view pans; ordered dither
// for high-precision tiles on an 8-bit display.
//
// GPU work runs inside the three error scopes (out of memory, internal,
// validation); each captured error becomes one "gpu_scope_error" diagnostics
// event and the first of validation, internal, out of memory the returned
// `RenderFailure`. A failed frame leaves the last published frame on screen.
// Every call belongs to the owner thread that created the presenter.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/presenter/frame_types.h"
#include "engine/presenter/offscreen.h"
#include "engine/presenter/residency.h"
#include "gpu/executor/render_failure.h"
#include "gpu/gpu.h"

namespace orvo::engine::presenter {

using document::RenderFailure;
using document::RenderFailureKind;

inline constexpr std::size_t kTileCacheEntries = 128;
inline constexpr std::uint32_t kInitialQuadCapacity = 4;
inline constexpr std::uint64_t kDefaultResidencyBytes = 134'217'728;  // 128 MiB
inline constexpr std::uint32_t kDitherLevels = 255;

// The settings of the clipping display, for one document.
struct DisplayClipping {
  std::uint64_t document = 0;
  std::uint8_t suppress = 0;
  float highlight = 1.0f;  // 0.75..1
  float shadow = 0.0f;     // 0..0.25
  std::uint8_t show_highlights = 0;
  std::uint8_t show_shadows = 0;
  bool operator==(const DisplayClipping&) const = default;
};

// The key of a drawn frame: two frames with equal keys show the same thing.
struct FrameKey {
  std::uint32_t kind = 0;
  std::uint64_t record = 0;
  std::uint64_t document = 0;
  std::uint64_t revision = 0;
  std::uint64_t source_id = 0;
  std::uint32_t flags = 0;
  FrameView view;
  DisplayFormat format;
  std::uint32_t viewport_width = 0, viewport_height = 0;
  std::uint32_t surface_width = 0, surface_height = 0;
  bool operator==(const FrameKey&) const = default;
};

struct BoundTile {
  RenderedTileKey key;
  TileRect rect;
  bool placeholder = false;
};

// The record of the last presented frame.
struct FrameBinding {
  std::vector<BoundTile> tiles;
  std::uint64_t frame_number = 0;
  std::uint64_t demand_id = 0;
  std::uint32_t surface_width = 0, surface_height = 0;
  std::optional<std::uint32_t> level;
};

struct QuantizedTile {
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::TextureView> view;
  gpu::TextureDescriptor descriptor;
  bool dither = false;
  ResidencyReservation reservation;
};

struct PresenterCounters {
  std::uint64_t stale_tiles = 0;
  std::uint64_t evictions = 0;
  std::uint64_t refused_reservations = 0;
  std::uint64_t quantize_submissions = 0;
  std::uint64_t overlay_frames = 0;
  std::uint64_t frames_drawn = 0;
};

struct PresenterOptions {
  std::shared_ptr<FrameSlot> frame_slot;
  RepaintCallback repaint;
  std::uint32_t surface_width = 1024;
  std::uint32_t surface_height = 768;
  std::uint64_t residency_bytes = kDefaultResidencyBytes;
};

// The draw target of a display format: BGRA8, or RGBA16F for scRGB.
gpu::TextureFormat target_format(const DisplayFormat& format);

// Per-quad uniform record (the first 16 bytes of each stride).
struct QuadFlags {
  std::uint32_t placeholder_flag = 0;
  std::uint32_t mode = 0;
  float scale = 1.0f;
  std::uint32_t dither = 0;
};

struct DrawItem {
  std::array<float, 16> vertices{};  // 4 x (x, y, u, v)
  QuadFlags flags;
  std::shared_ptr<gpu::TextureView> texture;
};

// Runs `op` (returning gpu::Result<T> or void) inside the three error scopes
// of `device`. Each captured error is recorded as "gpu_scope_error".
RenderFailure presenter_gpu_failure(const gpu::Error& error);
// "GpuValidation(\"...\")", or the kind's name alone for kinds without text.
std::string diagnostic_form(const RenderFailure& failure);

class Presenter {
 public:
  static std::expected<std::unique_ptr<Presenter>, RenderFailure> create(std::shared_ptr<gpu::Device> device,
                                                                         PresenterOptions options);
  ~Presenter();

  // Runs `op` inside the three error scopes; success, or the first captured
  // error in the order validation, internal, out of memory.
  std::expected<void, RenderFailure> with_error_scopes(const std::function<void()>& op);

  // Configures the canvas views at a surface size (0 counts as 1).
  void configure_surface(std::uint32_t width, std::uint32_t height);
  bool configured() const { return configured_; }
  // Brings the display format back to the 8-bit canvas; flushes the tile cache
  // when it changes.
  std::expected<void, RenderFailure> sync_display_format();
  // Switches to another display format: the draw pipeline and the canvas
  // views are rebuilt for it (scRGB draws into half-float views) and the tile
  // cache is emptied. A failure keeps the previous format and pipelines.
  std::expected<void, RenderFailure> set_display_format(DisplayFormat format);
  const DisplayFormat& display_format() const { return format_; }
  void set_display_clipping(std::uint64_t document, std::uint8_t suppress, const DisplayClipping& settings);
  const std::optional<DisplayClipping>& display_clipping() const { return clipping_; }

  // Draws and publishes one frame. Failures go to standard error and the
  // diagnostics, never to the caller.
  void present_frame(const PresentFrame& frame, const std::optional<FrameIdentity>& identity = std::nullopt);

  const OffscreenPresenter& offscreen() const { return offscreen_; }
  const PresenterCounters& counters() const { return counters_; }
  const std::optional<FrameKey>& last_key() const { return last_key_; }
  void clear_last_key() { last_key_.reset(); }
  const std::optional<FrameBinding>& frame_binding() const { return frame_binding_; }
  std::size_t cached_tiles() const { return cache_.size(); }
  bool is_cached(const RenderedTileKey& key) const { return cache_.contains(key); }
  const ViewResidencyPool& residency() const { return residency_; }
  std::uint32_t quad_capacity() const { return verts_capacity_; }
  std::uint64_t flag_stride() const { return flag_stride_; }
  std::uint64_t context_id() const { return context_id_; }
  const std::shared_ptr<gpu::Device>& device() const { return device_; }

 private:
  Presenter() = default;
  std::expected<void, RenderFailure> build_pipelines(const DisplayFormat& format);
  std::expected<void, RenderFailure> switch_format(const DisplayFormat& format);
  void drop_cache();
  std::optional<QuantizedTile> quantize(const PresentTile& tile, bool* failed);
  bool evict_for(std::uint64_t bytes, const std::vector<RenderedTileKey>& pinned);
  std::expected<void, RenderFailure> ensure_capacity(std::size_t items);
  bool owner_thread_ok();
  std::optional<RenderFailure> configure_failure_;

  std::shared_ptr<gpu::Device> device_;
  std::thread::id owner_thread_;
  std::uint64_t context_id_ = 0;
  OffscreenPresenter offscreen_{nullptr, nullptr};
  std::shared_ptr<const RepaintCallback> repaint_;
  bool configured_ = false;
  std::uint32_t surface_width_ = 1, surface_height_ = 1;
  std::uint32_t requested_width_ = 1, requested_height_ = 1;
  DisplayFormat format_;
  std::optional<DisplayClipping> clipping_;
  std::optional<FrameKey> last_key_;
  std::optional<FrameBinding> frame_binding_;
  std::vector<DrawItem> draw_items_;
  ViewResidencyPool residency_{kDefaultResidencyBytes};
  std::map<RenderedTileKey, QuantizedTile> cache_;
  std::optional<RenderStamp> cache_stamp_;
  struct Checker {
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::TextureView> view;
    ResidencyReservation reservation;
  };
  std::optional<Checker> checker_;
  std::shared_ptr<gpu::BindGroupLayout> draw_layout_;
  std::shared_ptr<gpu::Sampler> sampler_;
  std::shared_ptr<gpu::RenderPipeline> draw_pipeline_;
  std::shared_ptr<gpu::ComputePipeline> quantize_unorm8_;
  std::shared_ptr<gpu::ComputePipeline> quantize_float16_;
  std::shared_ptr<gpu::Buffer> verts_;
  std::uint32_t verts_capacity_ = 0;
  ResidencyReservation verts_reservation_;
  std::shared_ptr<gpu::Buffer> flags_;
  std::uint32_t flags_capacity_ = 0;
  ResidencyReservation flags_reservation_;
  std::uint64_t flag_stride_ = 256;
  PresenterCounters counters_;
};

}  // namespace orvo::engine::presenter
