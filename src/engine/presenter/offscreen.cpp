#include "engine/presenter/offscreen.h"

#include <fmt/format.h>

namespace orvo::engine::presenter {

namespace {

gpu::Result<CanvasView> create_canvas(gpu::Device& device, std::string label, std::uint32_t width,
                                      std::uint32_t height,
                                      gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm) {
  gpu::TextureDescriptor d{std::move(label), {width, height, 1}, format, kCanvasUsage};
  auto texture = device.create_texture(d);
  if (!texture) return std::unexpected(texture.error());
  auto view = device.create_view(*texture);
  if (!view) return std::unexpected(view.error());
  return CanvasView{*texture, *view, d};
}

void call(const std::shared_ptr<const RepaintCallback>& repaint) {
  if (repaint && *repaint) (*repaint)();
}

}  // namespace

gpu::Result<void> OffscreenPresenter::configure_view(gpu::Device& device, std::uint32_t width, std::uint32_t height,
                                                   gpu::TextureFormat format) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (views_[0] && views_[1] && width == width_ && height == height_ && format == format_) return {};
  auto a = create_canvas(device, "orvo-canvas-a", width, height, format);
  if (!a) return std::unexpected(a.error());
  auto b = create_canvas(device, "orvo-canvas-b", width, height, format);
  if (!b) return std::unexpected(b.error());
  width_ = width;
  height_ = height;
  format_ = format;
  views_[0] = std::move(*a);
  views_[1] = std::move(*b);
  back_index_ = 0;
  pending_ = false;
  return {};
}

const CanvasView* OffscreenPresenter::back_view() const {
  const auto& v = views_[back_index_];
  return v ? &*v : nullptr;
}

void OffscreenPresenter::publish_frame() {
  if (!pending_) return;
  pending_ = false;
  const auto& v = views_[back_index_];
  if (!v) return;
  ++frame_seq_;
  PublishedFrame frame;
  frame.view = v->view;
  frame.texture = v->texture;
  frame.descriptor = v->descriptor;
  frame.width = width_;
  frame.height = height_;
  frame.sequence = frame_seq_;
  frame_slot_->store(std::move(frame));
  back_index_ = 1 - back_index_;
  call(repaint_);
}

// ---------------------------------------------------------------- auxiliary targets

gpu::Result<std::shared_ptr<AuxiliaryTarget>> create_auxiliary_target(gpu::Device& device, core::Reservation reservation,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      AuxiliaryRole role, std::uint32_t index) {
  auto canvas = create_canvas(device, fmt::format("orvo-aux-{}-{}", role_name(role), index), width, height);
  if (!canvas) return std::unexpected(canvas.error());
  return std::make_shared<AuxiliaryTarget>(std::move(reservation), std::move(*canvas));
}

AuxiliaryTargetSet::AuxiliaryTargetSet(AuxiliaryRole role, std::shared_ptr<core::Budget> budget,
                                       std::shared_ptr<FrameSlot> slot, std::shared_ptr<const RepaintCallback> repaint)
    : role_(role), budget_(std::move(budget)), slot_(std::move(slot)), repaint_(std::move(repaint)) {}

void AuxiliaryTargetSet::acquire_auxiliary_targets(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::size_t needed = role_ == AuxiliaryRole::Navigator ? 1 : 2;
  std::vector<std::shared_ptr<AuxiliaryTarget>> old;
  {
    std::lock_guard lock(mutex_);
    const bool same_size = state_.width == width && state_.height == height;
    if (same_size && !failed_) return;
    if (same_size && state_.targets.size() >= needed) {
      failed_ = false;
      return;
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > (std::uint64_t{1} << 62) - 1) {
      failed_ = true;
      return;
    }
    const std::uint64_t bytes = pixels * 4;
    std::vector<std::shared_ptr<AuxiliaryTarget>> built;
    for (std::uint32_t i = 0; i < needed; ++i) {
      auto reservation = budget_->reserve(1, bytes);
      if (!reservation) {
        failed_ = true;
        return;  // the list built so far is dropped; the old targets stay
      }
      auto target = create_auxiliary_target(device, std::move(*reservation), width, height, role_, i);
      if (!target) {
        failed_ = true;
        return;
      }
      built.push_back(std::move(*target));
    }
    old = std::exchange(state_.targets, std::move(built));
    state_.in_flight.clear();
    state_.width = width;
    state_.height = height;
    failed_ = false;
  }
  // The old targets and their reservations go only now.
}

void AuxiliaryTargetSet::set_drawn(std::uint32_t index, DrawnFrame frame) {
  std::lock_guard lock(mutex_);
  if (index < state_.targets.size()) pending_publication_.emplace(index, state_.targets[index]);
  state_.drawn = frame;
}

void AuxiliaryTargetSet::publish_auxiliary_frame() {
  auto pending = std::exchange(pending_publication_, std::nullopt);
  if (!pending) return;
  auto& [index, target] = *pending;
  PublishedFrame published;
  {
    std::unique_lock lock(mutex_);
    auto drawn = std::exchange(state_.drawn, std::nullopt);
    if (!drawn) {
      lock.unlock();
      target->publication_flag_ = 1;
      return;
    }
    const std::uint64_t seq = ++state_.counter;
    if (index >= state_.targets.size()) return;  // cannot arise: the index came from this list
    auto& t = *state_.targets[index];
    t.last_sequence_ = seq;
    t.publication_flag_ = 0;
    state_.in_flight.push_back(InFlightFrame{seq, state_.targets[index], *drawn});
    published.view = t.canvas_.view;
    published.texture = t.canvas_.texture;
    published.descriptor = t.canvas_.descriptor;
    published.drawn = *drawn;
    published.width = state_.width;
    published.height = state_.height;
    published.sequence = seq;
    published.target = state_.targets[index];
  }
  slot_->store(std::move(published));
  call(repaint_);
}

std::size_t AuxiliaryTargetSet::target_count() const {
  std::lock_guard lock(mutex_);
  return state_.targets.size();
}

std::shared_ptr<AuxiliaryTarget> AuxiliaryTargetSet::target(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < state_.targets.size() ? state_.targets[index] : nullptr;
}

std::size_t AuxiliaryTargetSet::in_flight() const {
  std::lock_guard lock(mutex_);
  return state_.in_flight.size();
}

void AuxiliaryTargetSet::retire_through(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  while (!state_.in_flight.empty() && state_.in_flight.front().sequence <= sequence) state_.in_flight.pop_front();
}

}  // namespace orvo::engine::presenter
