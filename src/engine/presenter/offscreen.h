#pragma once
// The present targets. The main canvas is drawn alternately into two BGRA8
// views, "orvo-canvas-a" and "orvo-canvas-b": the user interface keeps
// sampling the last published one while the next frame goes into the other.
// Auxiliary canvases (split, picture-in-picture, navigator) draw into targets
// whose bytes are reserved against a shared offscreen budget first.
//
// Sampling and drawing share the one device queue. Every submission sees the
// completed work of the submissions before it (the GPU layer puts a full
// barrier between them), so a later draw into a view cannot overtake an
// interface submission that sampled it before; the interface that takes a
// frame sees that frame or a newer complete one, never a half-drawn view.
//
// Everything here runs on the engine owner thread except the frame slots.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>

#include "core/budget.h"
#include "engine/presenter/frame_slot.h"
#include "engine/presenter/frame_types.h"
#include "gpu/gpu.h"

namespace orvo::engine::presenter {

using RepaintCallback = std::function<void()>;

struct CanvasView {
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::TextureView> view;
  gpu::TextureDescriptor descriptor;
};

inline constexpr std::uint32_t kCanvasUsage =
    gpu::TextureUsage::CopySrc | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;

class OffscreenPresenter {
 public:
  OffscreenPresenter(std::shared_ptr<FrameSlot> slot, std::shared_ptr<const RepaintCallback> repaint)
      : frame_slot_(std::move(slot)), repaint_(std::move(repaint)) {}

  // (Re)creates both views for a surface size (0 counts as 1); nothing when
  // they exist at that size and format already. The canvas is BGRA8; an
  // scRGB display draws into half-float views.
  gpu::Result<void> configure_view(gpu::Device& device, std::uint32_t width, std::uint32_t height,
                                   gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm);
  // Publishes the back view when a frame was drawn into it, then swaps.
  void publish_frame();

  // The view the next frame is drawn into (none before configuration).
  const CanvasView* back_view() const;
  void mark_pending() { pending_ = true; }
  void clear_pending() { pending_ = false; }
  bool pending() const { return pending_; }
  std::uint64_t frame_seq() const { return frame_seq_; }
  std::uint32_t back_index() const { return back_index_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::optional<CanvasView>& view(std::uint32_t index) const { return views_[index]; }
  const std::shared_ptr<FrameSlot>& frame_slot() const { return frame_slot_; }

 private:
  std::optional<CanvasView> views_[2];
  std::shared_ptr<FrameSlot> frame_slot_;
  std::shared_ptr<const RepaintCallback> repaint_;
  std::uint32_t width_ = 1, height_ = 1;
  gpu::TextureFormat format_ = gpu::TextureFormat::Bgra8Unorm;
  std::uint32_t back_index_ = 0;
  std::uint64_t frame_seq_ = 0;
  bool pending_ = false;
};

// ---------------------------------------------------------------- auxiliary targets

class AuxiliaryTarget {
 public:
  AuxiliaryTarget(core::Reservation reservation, CanvasView canvas)
      : reservation_(std::move(reservation)), canvas_(std::move(canvas)) {}
  const CanvasView& canvas() const { return canvas_; }
  std::uint64_t last_sequence() const { return last_sequence_; }
  std::uint8_t publication_flag() const { return publication_flag_; }

 private:
  friend class AuxiliaryTargetSet;
  core::Reservation reservation_;
  CanvasView canvas_;
  std::uint64_t last_sequence_ = 0;
  std::uint8_t publication_flag_ = 0;
};

// Creates one auxiliary target: "orvo-aux-<Role>-<index>", BGRA8.
gpu::Result<std::shared_ptr<AuxiliaryTarget>> create_auxiliary_target(gpu::Device& device, core::Reservation reservation,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      AuxiliaryRole role, std::uint32_t index);

struct InFlightFrame {
  std::uint64_t sequence = 0;
  std::shared_ptr<AuxiliaryTarget> target;
  DrawnFrame frame;
};

class AuxiliaryTargetSet {
 public:
  AuxiliaryTargetSet(AuxiliaryRole role, std::shared_ptr<core::Budget> budget, std::shared_ptr<FrameSlot> slot,
                     std::shared_ptr<const RepaintCallback> repaint);

  // Provides the role's targets (one for Navigator, two otherwise) at a size.
  // A refused reservation or an overflowing size keeps the previous targets
  // and sets `failed`.
  void acquire_auxiliary_targets(gpu::Device& device, std::uint32_t width, std::uint32_t height);
  // Records a frame drawn into target `index`, waiting for publication.
  void set_drawn(std::uint32_t index, DrawnFrame frame);
  // Publishes the frame drawn into the pending target.
  void publish_auxiliary_frame();

  AuxiliaryRole role() const { return role_; }
  bool failed() const { return failed_; }
  std::size_t target_count() const;
  std::shared_ptr<AuxiliaryTarget> target(std::size_t index) const;
  std::size_t in_flight() const;
  // Releases in-flight entries up to and including `sequence`.
  void retire_through(std::uint64_t sequence);

 private:
  struct State {
    std::vector<std::shared_ptr<AuxiliaryTarget>> targets;
    std::deque<InFlightFrame> in_flight;
    std::optional<DrawnFrame> drawn;
    std::uint64_t counter = 0;
    std::uint32_t width = 0, height = 0;
  };
  AuxiliaryRole role_;
  bool failed_ = false;
  std::shared_ptr<core::Budget> budget_;
  std::shared_ptr<FrameSlot> slot_;
  std::shared_ptr<const RepaintCallback> repaint_;
  mutable std::mutex mutex_;
  State state_;
  std::optional<std::pair<std::uint32_t, std::shared_ptr<AuxiliaryTarget>>> pending_publication_;
};

}  // namespace orvo::engine::presenter
