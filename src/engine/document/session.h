#pragma once
// The complete editable state of one open document on the engine owner
// thread: the committed develop parameters, layers, groups and geometry, the
// previews open on top of them, the saved baseline behind the modified mark,
// the revision and the undo history. Every change goes through an operation
// here that validates copies, installs them whole, raises the revision by one
// and records one history step, or leaves the session exactly as it was.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/document/history.h"
#include "engine/document/layer_groups.h"
#include "engine/document/layer_snapshot.h"
#include "engine/error/engine_error.h"
#include "engine/geometry/develop_geometry.h"
#include "engine/layers/layered/document.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::document {

using DocumentRevision = std::uint64_t;

struct DocumentSource {
  std::string path;
  std::string text;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Pixels per inch of the source; kind 4 means there is none.
struct SourceResolution {
  double x_ppi = 0;
  double y_ppi = 0;
  std::uint8_t kind = 4;
  bool operator==(const SourceResolution&) const = default;
};

// An open free-transform drag of one layer.
struct LayerTransformTransaction {
  StackHandle preview;
  std::string gesture_id;
  StackHandle base;
  std::uint64_t document_id = 0;
  DocumentRevision base_revision = 0;
  std::uint64_t layer_id = 0;
  std::uint64_t source = 0;  // the layer's pixel source at begin
  std::uint64_t seq = 0;
  limits::LayerTransform transform;
};

// The previews and transactions open on top of the committed state. The
// gestures that fill the other slots own their inner records; the session
// only needs to know which are open and which stack or geometry they show.
struct OpenPreviews {
  bool local_mask_token = false;
  ParamsHandle develop;
  StackHandle layer_develop;
  StackHandle layer_move;
  std::optional<LayerTransformTransaction> layer_transform;
  std::optional<geometry::DevelopGeometry> straighten;  // straighten or perspective
  StackHandle display_effects;
  VectorHandle vector;
};

struct DocumentSnapshot {
  HistoryRows history;
  bool can_undo = false;
  bool can_redo = false;
  std::uint64_t document_id = 0;
  DocumentRevision revision = 0;
  std::uint64_t vector_state_id = 0;
  bool dirty = false;
  std::string source_path;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  render_contract::RenderContractParams params;
  std::vector<LayerSnapshot> layers;
  std::vector<LayerGroup> groups;
  std::uint64_t next_group_id = 0;
  std::optional<PhotoTemplateBinding> binding;
  geometry::DevelopGeometry geometry;
  SourceResolution resolution;
  VectorHandle vector_state;
  bool original_colour = false;

  bool operator==(const DocumentSnapshot& o) const;
};

// What the runtime renders from on every re-plan.
struct DevelopSnapshot {
  ParamsHandle params;
  std::shared_ptr<const layers::OriginalColourEncoding> original_colour;
  std::uint64_t document_id = 0;
  DocumentRevision revision = 0;
  std::uint64_t sequence = 0;
  bool any_preview = false;
};

class DocumentSession {
 public:
  static std::expected<DocumentSession, EngineError> new_layered(
      DocumentSource source, std::uint64_t document_id, render_contract::RenderContractParams params,
      layers::LayerStack layers, WallClock clock = {});

  // --- views -----------------------------------------------------------------
  DocumentSnapshot snapshot() const;
  DevelopSnapshot develop_snapshot();
  bool has_open_preview() const;
  // The stack the canvas shows: the newest open layer preview, else the
  // committed stack.
  const layers::LayerStack& presented_stack() const;
  std::unordered_set<std::uint64_t> referenced_source_ids() const;
  // The presented stack with every layer's parameters as they were when the
  // document was opened (neutral for layers added since), and the layers of
  // hidden groups hidden.
  layers::LayerStack layer_view_snapshot() const;
  // The developed output size after crop and quarter turns, following an open
  // straighten or perspective preview.
  std::pair<std::uint32_t, std::uint32_t> output_size() const;

  // --- baseline --------------------------------------------------------------
  bool is_modified();
  void clone_edit_state();

  // --- checks ----------------------------------------------------------------
  std::expected<void, EngineError> check_layer_editable(std::uint64_t layer_id) const;
  std::expected<void, EngineError> check_group_structure_change(
      const std::vector<LayerGroup>& proposed) const;
  std::expected<void, EngineError> validate_proposed_edit(
      const render_contract::RenderContractParams& params, const layers::LayerStack& stack) const;
  std::expected<void, EngineError> check_commit_geometry(
      const render_contract::RenderContractParams& params, const layers::LayerStack& stack) const;
  std::expected<void, EngineError> check_mask_edit_allowed() const;
  // Whether a portrait retouch may run against the committed state now.
  std::expected<void, EngineError> check_portrait_retouch_admission(DocumentRevision expected) const;
  // The four previews a commit cannot overlap, in their fixed order.
  std::expected<void, EngineError> check_blocking_previews() const;

  // --- stack edits -------------------------------------------------------------
  std::expected<void, EngineError> apply_stack_edit(layers::LayerStack stack, LayerGroupState groups,
                                                    std::string label);
  std::expected<void, EngineError> commit_layer_stack(layers::Layer layer, std::size_t index,
                                                      std::string label);
  std::expected<void, EngineError> remove_layer(std::uint64_t layer_id);
  std::expected<void, EngineError> rename_layer(std::uint64_t layer_id, std::string_view name);
  std::expected<void, EngineError> reorder_layer(std::uint64_t layer_id, std::size_t index);
  std::expected<void, EngineError> replace_layer(std::uint64_t layer_id, layers::Layer layer,
                                                 std::string label);
  std::expected<void, EngineError> set_layer_mask(std::uint64_t layer_id,
                                                  std::optional<std::vector<std::uint8_t>> mask);
  std::expected<void, EngineError> set_layer_tone(std::uint64_t layer_id,
                                                  render_contract::RenderContractParams tone);

  // --- geometry ----------------------------------------------------------------
  std::expected<void, EngineError> rotate(std::int32_t quarter_turns);
  std::expected<void, EngineError> check_native_save() const;

  // --- layer transform -----------------------------------------------------------
  std::expected<const layers::Layer*, EngineError> check_layer_transform_admission(
      DocumentRevision expected, std::uint64_t layer_id) const;
  std::expected<void, EngineError> begin_layer_transform(DocumentRevision expected,
                                                         std::uint64_t layer_id,
                                                         std::string_view gesture_id);
  std::expected<void, EngineError> update_layer_transform(DocumentRevision expected,
                                                          std::uint64_t layer_id,
                                                          std::string_view gesture_id,
                                                          std::uint64_t seq,
                                                          const limits::LayerTransform& transform);
  std::expected<DocumentRevision, EngineError> commit_layer_transform(
      DocumentRevision expected, std::uint64_t layer_id, std::string_view gesture_id,
      std::uint64_t seq, const limits::LayerTransform& transform);
  // True when an open transaction of this layer and gesture was dropped.
  std::expected<bool, EngineError> cancel_layer_transform(std::uint64_t layer_id,
                                                          std::string_view gesture_id);
  std::expected<DocumentRevision, EngineError> apply_layer_transform(
      DocumentRevision expected, std::uint64_t layer_id, const limits::LayerTransform& transform);
  std::expected<DocumentRevision, EngineError> commit_layer_stack_edit(StackHandle base,
                                                                       layers::LayerStack stack);

  // --- history -------------------------------------------------------------------
  std::expected<DocumentRevision, EngineError> undo();
  std::expected<DocumentRevision, EngineError> redo();

  // --- state -----------------------------------------------------------------------
  std::uint64_t document_id() const { return document_id_; }
  DocumentRevision revision() const { return revision_; }
  bool dirty() const { return dirty_; }
  const layers::LayerStack& layers() const { return *layers_; }
  const StackHandle& layers_handle() const { return layers_; }
  const LayerGroupState& groups() const { return *groups_; }
  const render_contract::RenderContractParams& params() const { return *params_; }
  const geometry::DevelopGeometry& geometry() const { return geometry_; }
  const DocumentHistory& history() const { return history_; }
  const PaintedPixels& painted_pixels() const { return painted_; }
  bool original_colour() const { return original_colour_ != nullptr; }

  // The open slots; the gestures that own them open and close them.
  OpenPreviews previews;

  // Set-up records installed before editing (open paths and tests).
  void install_geometry(geometry::DevelopGeometry geometry) {
    geometry_ = geometry;
    saved_geometry_ = std::move(geometry);
  }
  void set_original_colour(std::shared_ptr<const layers::OriginalColourEncoding> encoding) {
    original_colour_ = std::move(encoding);
  }
  void set_resolution(SourceResolution resolution) { resolution_ = resolution; }
  VectorHandle vector_state() const { return vector_state_; }
  std::uint64_t vector_state_id() const { return vector_state_id_; }

 private:
  DocumentSession() = default;
  std::expected<DocumentRevision, EngineError> step_history(bool forward);
  bool equal_to_saved() const;

  std::uint64_t document_id_ = 0;
  DocumentSource source_;
  SourceResolution resolution_;
  ParamsHandle params_;
  ParamsHandle opening_params_;
  std::map<std::uint64_t, render_contract::RenderContractParams> opening_layer_params_;
  StackHandle layers_;
  GroupsHandle groups_;
  geometry::DevelopGeometry geometry_;
  VectorHandle vector_state_;
  PaintedPixels painted_;
  std::uint64_t vector_state_id_ = 0;
  DocumentRevision revision_ = 0;
  std::uint64_t develop_snapshot_seq_ = 0;
  std::shared_ptr<const layers::OriginalColourEncoding> original_colour_;

  ParamsHandle saved_params_;
  StackHandle saved_layers_;
  GroupsHandle saved_groups_;
  geometry::DevelopGeometry saved_geometry_;
  VectorHandle saved_vector_state_;
  PaintedPixels saved_painted_;

  DocumentHistory history_;
  bool dirty_ = false;
};

// The one gesture identity check: 1 to 96 bytes.
std::expected<void, EngineError> validate_gesture_id(std::string_view gesture_id);

// A new stack in which the layer carries the transform, checked against the
// layer transform limits for its size and placement.
std::expected<layers::LayerStack, EngineError> transform_layer_stack(
    const layers::LayerStack& stack, std::uint64_t layer_id, const limits::LayerTransform& transform);

}  // namespace orvo::engine::document
