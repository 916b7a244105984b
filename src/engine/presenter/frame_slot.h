#pragma once
// The frame slot: how a finished canvas frame reaches the user interface.
// The engine owner stores each published frame; the interface takes shared
// references out of it under the same lock and samples the texture. A store
// replaces the whole frame, so the interface always sees one complete frame,
// and the textures it took stay alive for as long as it holds them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>

#include "gpu/gpu.h"

namespace orvo::engine::presenter {

// A note the engine attaches to the frame that shows a command's result.
struct FrameNoteKey {
  std::uint64_t document = 0;
  std::uint64_t revision = 0;
  std::uint64_t snapshot_sequence = 0;
  bool operator==(const FrameNoteKey&) const = default;
};

struct FrameNote {
  FrameNoteKey key;
  std::string label;
  std::optional<std::uint64_t> proxy;
  std::uint64_t document = 0;
  bool final = false;
  bool operator==(const FrameNote&) const = default;
};

class AuxiliaryTarget;

// What an auxiliary target drew: the read view it shows and the frame's
// parameters.
struct DrawnFrame {
  std::uint64_t document = 0;
  std::uint64_t epoch = 0;
  std::uint8_t role = 0;
  std::uint64_t revision = 0;
  std::uint8_t state = 0;
  bool operator==(const DrawnFrame&) const = default;
};

struct PublishedFrame {
  std::optional<FrameNote> note;  // filled after publication
  std::shared_ptr<gpu::TextureView> view;
  std::shared_ptr<gpu::Texture> texture;
  gpu::TextureDescriptor descriptor;
  std::optional<DrawnFrame> drawn;       // auxiliary frames only
  std::optional<std::uint64_t> spot_view;  // stored absent here
  std::uint32_t width = 0, height = 0;
  std::uint64_t sequence = 0;
  std::shared_ptr<AuxiliaryTarget> target;  // auxiliary frames only
};

class FrameSlot {
 public:
  // Replaces (and releases) the frame held before.
  void store(PublishedFrame frame);
  void clear();
  // A copy of the frame held now.
  std::optional<PublishedFrame> load() const;
  // Runs `f` on the held frame under the slot's lock.
  template <class F>
  void with_frame(F&& f) {
    std::lock_guard lock(mutex_);
    f(frame_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<PublishedFrame> frame_;
};

}  // namespace orvo::engine::presenter
