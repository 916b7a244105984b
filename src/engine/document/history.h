#pragma once
// The undo and redo history of one document: at most 50 steps, each a
// labelled set of before and after handles of the records one commit
// changed. Handles are shared and never changed once recorded, so a step
// costs handles, not copies of pixels.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/document_state.h"
#include "engine/document/layer_groups.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/layers/layered/document.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::document {

using ParamsHandle = std::shared_ptr<const render_contract::RenderContractParams>;
using StackHandle = std::shared_ptr<const layers::LayerStack>;
using GroupsHandle = std::shared_ptr<const LayerGroupState>;
using VectorHandle = std::shared_ptr<const VectorSnapshot>;
using PixelBufferHandle = std::shared_ptr<const std::vector<std::byte>>;

// The painted pixels of a document: per layer id, the buffer pixel edits
// wrote. Buffers are shared and replaced whole.
using PaintedPixels = std::map<std::uint64_t, PixelBufferHandle>;

// One pixel edit as an undoable record: per layer, the buffer before and
// after the edit (none where the layer had no painted pixels).
struct PixelDelta {
  struct Change {
    std::uint64_t layer_id = 0;
    PixelBufferHandle before;
    PixelBufferHandle after;
  };
  std::vector<Change> changes;

  void apply_forward(PaintedPixels& pixels) const;
  void apply_backward(PaintedPixels& pixels) const;
};
using PixelDeltaHandle = std::shared_ptr<const PixelDelta>;

template <typename T>
struct BeforeAfter {
  T before;
  T after;
};

struct HistoryEntry {
  std::optional<std::uint64_t> recorded_at;  // ms since the Unix epoch
  std::string revision_text;
  std::string label;
  std::uint64_t revision = 0;
  BeforeAfter<ParamsHandle> params;
  std::optional<BeforeAfter<StackHandle>> layers;
  std::optional<BeforeAfter<GroupsHandle>> groups;
  std::optional<BeforeAfter<geometry::DevelopGeometry>> geometry;
  PixelDeltaHandle pixels;
  std::optional<BeforeAfter<VectorHandle>> vectors;

  std::string_view kind() const;
};

struct HistoryRow {
  std::optional<std::uint64_t> recorded_at;
  std::string entry_id;
  std::string label;
  std::string kind;
  bool operator==(const HistoryRow&) const = default;
};

struct HistoryRows {
  std::vector<HistoryRow> rows;
  std::size_t cursor_index = 0;
  std::string cursor_entry_id;
  bool operator==(const HistoryRows&) const = default;
};

// Milliseconds since the Unix epoch, or nothing when no clock is available.
using WallClock = std::function<std::optional<std::uint64_t>()>;

inline constexpr std::size_t kHistorySteps = 50;
inline constexpr std::uint64_t kHistoryPixelBytes = 268'435'456;

class DocumentHistory {
 public:
  explicit DocumentHistory(WallClock clock = {}) : clock_(std::move(clock)) {}

  void push(HistoryEntry entry);
  void push_parameters(ParamsHandle before, ParamsHandle after, std::string label,
                       std::uint64_t revision);
  void push_layers(ParamsHandle params, StackHandle before, StackHandle after, std::string label,
                   std::uint64_t revision);
  void push_layers_and_groups(ParamsHandle params, std::optional<BeforeAfter<StackHandle>> stacks,
                              GroupsHandle groups_before, GroupsHandle groups_after,
                              std::string label, std::uint64_t revision);
  void push_geometry(ParamsHandle params, geometry::DevelopGeometry before,
                     geometry::DevelopGeometry after, std::string label, std::uint64_t revision);
  void push_pixels(ParamsHandle params, PixelDeltaHandle delta, std::string label,
                   std::uint64_t revision, std::uint64_t byte_bound = kHistoryPixelBytes);
  void push_vectors(ParamsHandle params, VectorHandle before, VectorHandle after, std::string label,
                    std::uint64_t revision);

  void evict_oldest();
  std::uint64_t retained_pixel_bytes() const;
  HistoryRows rows() const;

  const std::string& boundary() const { return boundary_; }
  const std::vector<HistoryEntry>& undo_list() const { return undo_; }
  const std::vector<HistoryEntry>& redo_list() const { return redo_; }

  // Undo moves the newest undo entry to the redo list, redo the reverse;
  // both give the moved entry.
  const HistoryEntry& move_to_redo();
  const HistoryEntry& move_to_undo();

 private:
  WallClock clock_;
  std::string boundary_ = "0";
  std::vector<HistoryEntry> undo_;
  std::vector<HistoryEntry> redo_;
};

}  // namespace orvo::engine::document
