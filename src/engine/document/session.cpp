#include "engine/document/session.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <limits>

#include "engine/document/geometry_conflicts.h"

namespace orvo::engine::document {

using layers::Layer;
using layers::LayerStack;
using render_contract::RenderContractParams;

namespace {

constexpr std::string_view kOriginalColour =
    "This editing operation is not available for the file's original colour profile";

EngineError invalid(std::string_view text) { return EngineError::invalid_parameter(std::string(text)); }
EngineError unsupported(std::string_view text) {
  return EngineError::unsupported_operation(std::string(text));
}

const Layer* find_layer(const LayerStack& stack, std::uint64_t id) {
  for (const Layer& l : stack.layers) {
    if (l.id == id) return &l;
  }
  return nullptr;
}
Layer* find_layer(LayerStack& stack, std::uint64_t id) {
  for (Layer& l : stack.layers) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

bool same_vectors(const VectorSnapshot& a, const VectorSnapshot& b) {
  return a.schema_version == b.schema_version && a.coordinate_space == b.coordinate_space &&
         a.objects == b.objects;
}

std::expected<void, EngineError> group_result(std::expected<void, layers::LayerGroupError> r) {
  if (!r) return std::unexpected(layers::engine_error_from_group_error(r.error()));
  return {};
}

}  // namespace

bool DocumentSnapshot::operator==(const DocumentSnapshot& o) const {
  const bool same_vector = (vector_state == nullptr) == (o.vector_state == nullptr) &&
                           (vector_state == nullptr || *vector_state == *o.vector_state);
  return same_vector && history == o.history && can_undo == o.can_undo &&
         can_redo == o.can_redo && document_id == o.document_id && revision == o.revision &&
         vector_state_id == o.vector_state_id && dirty == o.dirty &&
         source_path == o.source_path && source_width == o.source_width &&
         source_height == o.source_height && output_width == o.output_width &&
         output_height == o.output_height && params == o.params && layers == o.layers &&
         groups == o.groups && next_group_id == o.next_group_id && binding == o.binding &&
         geometry == o.geometry && resolution == o.resolution &&
         original_colour == o.original_colour;
}

std::expected<void, EngineError> validate_gesture_id(std::string_view gesture_id) {
  if (gesture_id.empty() || gesture_id.size() > 96) {
    return std::unexpected(invalid("gesture_id must contain 1..96 bytes"));
  }
  return {};
}

std::expected<LayerStack, EngineError> transform_layer_stack(const LayerStack& stack,
                                                             std::uint64_t layer_id,
                                                             const limits::LayerTransform& transform) {
  LayerStack out = stack;
  Layer* layer = find_layer(out, layer_id);
  if (layer == nullptr) return std::unexpected(invalid("layer not found"));
  if (!transform.is_identity()) {
    auto placed = limits::validate_layer_transform(layer->size[0], layer->size[1], layer->offset[0],
                                                   layer->offset[1], transform, 0, 0);
    if (!placed) return std::unexpected(placed.error());
  }
  layer->transform = transform;
  return out;
}

// --- construction and views ---------------------------------------------------------

std::expected<DocumentSession, EngineError> DocumentSession::new_layered(
    DocumentSource source, std::uint64_t document_id, RenderContractParams params,
    LayerStack layers, WallClock clock) {
  if (auto r = params.validate(); !r) return std::unexpected(r.error());
  if (auto r = layers::LayeredDocument::validate(layers); !r) return std::unexpected(r.error());
  if (source.width != layers.width || source.height != layers.height) {
    return std::unexpected(invalid("layer canvas size differs from source dimensions"));
  }
  DocumentSession s;
  for (const Layer& l : layers.layers) {
    if (!l.tone.is_identity()) s.opening_layer_params_.emplace(l.id, l.tone);
  }
  s.document_id_ = document_id;
  s.source_ = std::move(source);
  s.opening_params_ = std::make_shared<const RenderContractParams>(params);
  s.params_ = std::make_shared<const RenderContractParams>(std::move(params));
  s.saved_params_ = s.params_;
  s.layers_ = std::make_shared<const LayerStack>(std::move(layers));
  s.saved_layers_ = s.layers_;
  s.groups_ = std::make_shared<const LayerGroupState>(LayerGroupState{{}, 0, {}});
  s.saved_groups_ = s.groups_;
  s.vector_state_ = std::make_shared<const VectorSnapshot>();
  s.saved_vector_state_ = s.vector_state_;
  s.history_ = DocumentHistory(std::move(clock));
  return s;
}

const LayerStack& DocumentSession::presented_stack() const {
  if (previews.display_effects) return *previews.display_effects;
  if (previews.layer_move) return *previews.layer_move;
  if (previews.layer_transform && previews.layer_transform->preview) {
    return *previews.layer_transform->preview;
  }
  if (previews.layer_develop) return *previews.layer_develop;
  return *layers_;
}

DocumentSnapshot DocumentSession::snapshot() const {
  DocumentSnapshot s;
  s.history = history_.rows();
  s.can_undo = !history_.undo_list().empty();
  s.can_redo = !history_.redo_list().empty();
  s.document_id = document_id_;
  s.revision = revision_;
  s.vector_state_id = vector_state_id_;
  s.dirty = dirty_;
  s.source_path = source_.path;
  s.source_width = source_.width;
  s.source_height = source_.height;
  s.geometry = previews.straighten ? *previews.straighten : geometry_;
  std::tie(s.output_width, s.output_height) = output_size();
  const bool quarter = s.geometry.rotation == 90 || s.geometry.rotation == 270;
  const SourceResolution& r = resolution_;
  const bool usable = r.kind != 4 && std::isfinite(r.x_ppi) && std::isfinite(r.y_ppi) &&
                      r.x_ppi > 0 && r.y_ppi > 0 && s.geometry.perspective.is_zero() &&
                      (r.x_ppi == r.y_ppi || s.geometry.straighten_millidegrees == 0);
  if (usable) {
    s.resolution = quarter ? SourceResolution{r.y_ppi, r.x_ppi, r.kind} : r;
  }
  s.params = previews.develop ? *previews.develop : *params_;
  const LayerStack& presented = presented_stack();
  s.layers.reserve(presented.layers.size());
  for (const Layer& layer : presented.layers) {
    LayerSnapshot ls = LayerSnapshot::from_layer(layer);
    if (const LayerGroup* g = groups_->group_of(layer.id)) ls.group_id = g->id;
    s.layers.push_back(std::move(ls));
  }
  s.groups = groups_->groups;
  s.next_group_id = groups_->next_group_id;
  s.binding = groups_->binding;
  s.vector_state = vector_state_;
  s.original_colour = original_colour_ != nullptr;
  return s;
}

std::pair<std::uint32_t, std::uint32_t> DocumentSession::output_size() const {
  const geometry::DevelopGeometry& g = previews.straighten ? *previews.straighten : geometry_;
  std::uint32_t w = source_.width;
  std::uint32_t h = source_.height;
  if (g.crop) {
    w = g.crop->width;
    h = g.crop->height;
  }
  if (g.rotation == 90 || g.rotation == 270) return {h, w};
  return {w, h};
}

LayerStack DocumentSession::layer_view_snapshot() const {
  LayerStack view = presented_stack();
  for (Layer& l : view.layers) {
    // A layer shows only while every group that holds it is visible.
    for (const LayerGroup& g : groups_->groups) {
      if (!g.visible && std::ranges::find(g.members, l.id) != g.members.end()) l.visible = false;
    }
    const auto opening = opening_layer_params_.find(l.id);
    l.tone = opening != opening_layer_params_.end() ? opening->second : RenderContractParams{};
  }
  return view;
}

bool DocumentSession::has_open_preview() const {
  return previews.local_mask_token || previews.develop || previews.layer_develop ||
         previews.layer_move || previews.layer_transform || previews.straighten ||
         previews.display_effects || previews.vector;
}

DevelopSnapshot DocumentSession::develop_snapshot() {
  ++develop_snapshot_seq_;
  DevelopSnapshot d;
  d.params = previews.develop ? previews.develop : params_;
  d.original_colour = original_colour_;
  d.document_id = document_id_;
  d.revision = revision_;
  d.sequence = develop_snapshot_seq_;
  d.any_preview = has_open_preview();
  return d;
}

std::unordered_set<std::uint64_t> DocumentSession::referenced_source_ids() const {
  std::unordered_set<std::uint64_t> ids;
  auto add = [&](const StackHandle& stack) {
    if (!stack) return;
    for (const Layer& l : stack->layers) ids.insert(l.source_asset_id);
  };
  add(layers_);
  add(saved_layers_);
  add(previews.layer_develop);
  add(previews.layer_move);
  add(previews.display_effects);
  if (previews.layer_transform) {
    add(previews.layer_transform->preview);
    add(previews.layer_transform->base);
  }
  for (const auto* list : {&history_.undo_list(), &history_.redo_list()}) {
    for (const HistoryEntry& e : *list) {
      if (e.layers) {
        add(e.layers->before);
        add(e.layers->after);
      }
    }
  }
  return ids;
}

// --- baseline ----------------------------------------------------------------------------

bool DocumentSession::equal_to_saved() const {
  if (!(*params_ == *saved_params_)) return false;
  if (layers_ != saved_layers_ && !(*layers_ == *saved_layers_)) return false;
  if (!(geometry_ == saved_geometry_)) return false;
  if (painted_ != saved_painted_) return false;
  if (!same_vectors(*vector_state_, *saved_vector_state_)) return false;
  return groups_ == saved_groups_ || *groups_ == *saved_groups_;
}

bool DocumentSession::is_modified() {
  dirty_ = !equal_to_saved();
  return dirty_;
}

void DocumentSession::clone_edit_state() {
  saved_params_ = params_;
  saved_layers_ = layers_;
  saved_groups_ = groups_;
  saved_geometry_ = geometry_;
  saved_vector_state_ = vector_state_;
  saved_painted_ = painted_;
  dirty_ = false;
}

// --- checks --------------------------------------------------------------------------------

std::expected<void, EngineError> DocumentSession::check_blocking_previews() const {
  if (previews.display_effects) return std::unexpected(invalid("raster display effects in progress"));
  if (previews.vector) return std::unexpected(invalid("vector preview in progress"));
  if (previews.layer_move) return std::unexpected(invalid("layer move in progress"));
  if (previews.straighten) return std::unexpected(invalid("straighten in progress"));
  return {};
}

std::expected<void, EngineError> DocumentSession::check_layer_editable(std::uint64_t layer_id) const {
  if (original_colour()) return std::unexpected(unsupported(kOriginalColour));
  const Layer* layer = find_layer(*layers_, layer_id);
  if (layer == nullptr) return {};
  if (layer->psd_curves) return std::unexpected(layers::psd_curves_read_only_error());
  if (layer->locked) return std::unexpected(invalid("layer is locked"));
  if (const LayerGroup* g = groups_->group_of(layer_id); g != nullptr && g->locked) {
    return std::unexpected(layers::engine_error_from_group_error(
        layers::LayerGroupError{layers::LayerGroupError::Kind::Locked, g->id, {}}));
  }
  return {};
}

std::expected<void, EngineError> DocumentSession::check_group_structure_change(
    const std::vector<LayerGroup>& proposed) const {
  const auto& committed = groups_->groups;
  bool same = proposed.size() == committed.size();
  for (std::size_t i = 0; same && i < proposed.size(); ++i) {
    same = proposed[i].id == committed[i].id && proposed[i].name == committed[i].name &&
           proposed[i].parent == committed[i].parent && proposed[i].members == committed[i].members;
  }
  if (same) return {};
  if (original_colour()) return std::unexpected(unsupported(kOriginalColour));
  for (const Layer& l : layers_->layers) {
    if (l.psd_curves) return std::unexpected(unsupported("files.psd.curves_structure_read_only"));
  }
  return {};
}

namespace {

std::expected<void, EngineError> check_layer_develop_params(const RenderContractParams& tone) {
  if (!render_contract::is_neutral(tone.lighting)) {
    return std::unexpected(invalid("lighting.documentOnly"));
  }
  if (!render_contract::is_neutral(tone.lens_blur)) {
    return std::unexpected(invalid("lensBlur.chooseDocument"));
  }
  return {};
}

bool has_local_adjust(const std::vector<render_contract::LocalMask>& masks) {
  for (const auto& m : masks) {
    if (m.local_adjust_v1) return true;
  }
  return false;
}

}  // namespace

std::expected<void, EngineError> DocumentSession::validate_proposed_edit(
    const RenderContractParams& params, const LayerStack& stack) const {
  const LayerStack& committed = *layers_;
  if (original_colour()) {
    bool ok = params.is_identity() && stack.width == committed.width &&
              stack.height == committed.height && stack.layers.size() == committed.layers.size();
    for (std::size_t i = 0; ok && i < stack.layers.size(); ++i) {
      const Layer& p = stack.layers[i];
      const Layer& c = committed.layers[i];
      if (c.locked && !c.visible) {
        ok = p == c;
        continue;
      }
      Layer shown = c;
      shown.visible = p.visible;
      ok = shown == p && p.tone.is_identity();
    }
    if (!ok) return std::unexpected(unsupported(kOriginalColour));
  }
  bool curves = false;
  for (const Layer& l : committed.layers) curves = curves || l.psd_curves.has_value();
  if (curves) {
    bool ok = stack.width == committed.width && stack.height == committed.height &&
              stack.layers.size() == committed.layers.size();
    for (std::size_t i = 0; ok && i < stack.layers.size(); ++i) {
      Layer p = stack.layers[i];
      const Layer& c = committed.layers[i];
      p.visible = c.visible;
      p.locked = c.locked;
      p.lock_alpha = c.lock_alpha;
      ok = p.id == c.id && p.name == c.name && p.source_asset_id == c.source_asset_id &&
           p.size == c.size && p.offset == c.offset && p.transform == c.transform &&
           p.mask == c.mask && p.tone_scope == c.tone_scope && p.blend == c.blend &&
           p.display_effects == c.display_effects && p.text == c.text && p.tone == c.tone &&
           p.psd_curves == c.psd_curves;
    }
    if (!ok) return std::unexpected(unsupported("files.psd.curves_structure_read_only"));
  }
  for (const Layer& l : stack.layers) {
    if (auto r = check_layer_develop_params(l.tone); !r) return r;
  }
  bool masks_changed = false;
  for (const Layer& p : stack.layers) {
    const Layer* c = find_layer(committed, p.id);
    if (c != nullptr && c->mask != p.mask) masks_changed = true;
    if (c == nullptr && p.mask) masks_changed = true;
  }
  for (const Layer& c : committed.layers) {
    if (c.mask && find_layer(stack, c.id) == nullptr) masks_changed = true;
  }
  if (masks_changed) {
    if (auto r = check_mask_edit_allowed(); !r) return r;
  }
  const bool doc_masks_changed = !(params.local_masks == params_->local_masks);
  bool layer_masks_changed = false;
  for (const Layer& p : stack.layers) {
    const Layer* c = find_layer(committed, p.id);
    if (c == nullptr ? !p.tone.local_masks.empty() : !(c->tone.local_masks == p.tone.local_masks)) {
      layer_masks_changed = true;
    }
  }
  if (doc_masks_changed || layer_masks_changed) {
    constexpr std::string_view kNoLocalAdjust =
        "New local adjustments are not available in this version. Saved edits still appear.";
    if (doc_masks_changed &&
        (has_local_adjust(params.local_masks) || has_local_adjust(params_->local_masks))) {
      return std::unexpected(unsupported(kNoLocalAdjust));
    }
    for (const Layer& p : stack.layers) {
      const Layer* c = find_layer(committed, p.id);
      if (c == nullptr) {
        if (has_local_adjust(p.tone.local_masks)) return std::unexpected(unsupported(kNoLocalAdjust));
      } else if (!(c->tone.local_masks == p.tone.local_masks)) {
        if (has_local_adjust(p.tone.local_masks) || has_local_adjust(c->tone.local_masks)) {
          return std::unexpected(unsupported(kNoLocalAdjust));
        }
      } else if (has_local_adjust(p.tone.local_masks) && p.tone_scope == layers::ToneScope::below) {
        return std::unexpected(unsupported("New local adjustments do not support Below scope"));
      }
    }
    if (auto r = params.validate(); !r) return r;
    if (auto r = layers::LayeredDocument::validate(stack); !r) return r;
    for (const Layer& c : committed.layers) {
      const Layer* p = find_layer(stack, c.id);
      if (p != nullptr && !(p->tone.local_masks == c.tone.local_masks)) {
        if (auto r = check_layer_editable(c.id); !r) return r;
      }
    }
    if (auto r = check_commit_geometry(params, stack); !r) return r;
  }
  return {};
}

std::expected<void, EngineError> DocumentSession::check_commit_geometry(
    const RenderContractParams& params, const LayerStack& stack) const {
  if (auto r = check_blocking_previews(); !r) return r;
  if (geometry_.validate_for_source(source_.width, source_.height)) {
    return std::unexpected(invalid("Invalid local mask authoring geometry"));
  }
  if (auto r = check_geometry_conflicts(geometry_, params, stack.layers, stack.width, stack.height);
      !r) {
    return r;
  }
  if (!geometry_.is_identity() && params.develop.distortion != 0) {
    return std::unexpected(unsupported("document distortion with geometry is not supported"));
  }
  return {};
}

std::expected<void, EngineError> DocumentSession::check_mask_edit_allowed() const {
  if (previews.display_effects) return std::unexpected(invalid("raster display effects in progress"));
  if (previews.vector) return std::unexpected(invalid("vector preview in progress"));
  if (!geometry_.is_identity()) {
    return std::unexpected(unsupported("Mask edits require identity document geometry"));
  }
  return {};
}

std::expected<void, EngineError> DocumentSession::check_portrait_retouch_admission(
    DocumentRevision expected) const {
  if (original_colour()) return std::unexpected(unsupported(kOriginalColour));
  if (geometry_.lens_in_force()) return std::unexpected(unsupported("lensCorrection.retouchConflict"));
  if (geometry_.perspective_in_force()) {
    return std::unexpected(unsupported("lens.perspective.notForTool"));
  }
  if (expected != revision_) return std::unexpected(EngineError::stale_revision(expected, revision_));
  if (previews.local_mask_token) {
    return std::unexpected(invalid("End the active local mask stroke before portrait retouch"));
  }
  if (previews.layer_move) return std::unexpected(invalid("layer move in progress"));
  if (previews.straighten) return std::unexpected(invalid("straighten in progress"));
  if (previews.develop || previews.layer_develop || previews.layer_transform ||
      previews.display_effects || previews.vector) {
    return std::unexpected(invalid("portrait retouch cannot overlap an active preview"));
  }
  if (auto message = geometry_.validate_for_source(source_.width, source_.height)) {
    return std::unexpected(invalid(*message));
  }
  if (auto r = check_geometry_conflicts(geometry_, *params_, layers_->layers, layers_->width,
                                        layers_->height);
      !r) {
    return r;
  }
  bool distortion = params_->develop.distortion != 0;
  for (const Layer& l : layers_->layers) distortion = distortion || l.tone.develop.distortion != 0;
  if (distortion) {
    return std::unexpected(unsupported("Portrait retouch with lens distortion is not supported"));
  }
  return {};
}

// --- stack edits --------------------------------------------------------------------------------

std::expected<void, EngineError> DocumentSession::apply_stack_edit(LayerStack stack,
                                                                   LayerGroupState groups,
                                                                   std::string label) {
  if (auto r = check_group_structure_change(groups.groups); !r) return r;
  if (groups.binding) {
    // A binding whose slot layers left the stack no longer describes it.
    for (std::uint64_t id : groups.binding->slot_layers) {
      if (find_layer(stack, id) == nullptr) {
        groups.binding.reset();
        break;
      }
    }
  }
  if (auto r = layers::LayeredDocument::validate(stack); !r) return r;
  if (auto r = group_result(validate_layer_groups(groups, stack)); !r) return r;
  if (auto r = check_geometry_conflicts(geometry_, *params_, stack.layers, stack.width, stack.height);
      !r) {
    return r;
  }
  if (auto r = validate_proposed_edit(*params_, stack); !r) return r;

  previews.develop.reset();
  previews.layer_develop.reset();
  StackHandle before = layers_;
  layers_ = std::make_shared<const LayerStack>(std::move(stack));
  ++revision_;
  if (groups == *groups_) {
    history_.push_layers(params_, std::move(before), layers_, std::move(label), revision_);
  } else {
    GroupsHandle groups_before = groups_;
    groups_ = std::make_shared<const LayerGroupState>(std::move(groups));
    history_.push_layers_and_groups(params_, BeforeAfter<StackHandle>{std::move(before), layers_},
                                    std::move(groups_before), groups_, std::move(label), revision_);
  }
  is_modified();
  return {};
}

std::expected<void, EngineError> DocumentSession::commit_layer_stack(Layer layer, std::size_t index,
                                                                     std::string label) {
  if (auto r = check_blocking_previews(); !r) return r;
  if (index > layers_->layers.size()) return std::unexpected(invalid("layer insert index out of bounds"));
  LayerStack stack = *layers_;
  LayerGroupState groups = *groups_;
  if (auto r = group_result(insert_layer_with_groups(stack, groups, std::move(layer), index)); !r) {
    return r;
  }
  return apply_stack_edit(std::move(stack), std::move(groups), std::move(label));
}

std::expected<void, EngineError> DocumentSession::remove_layer(std::uint64_t layer_id) {
  if (auto r = check_blocking_previews(); !r) return r;
  if (find_layer(*layers_, layer_id) == nullptr) return std::unexpected(invalid("layer not found"));
  LayerStack stack = *layers_;
  LayerGroupState groups = *groups_;
  if (auto r = group_result(remove_layer_with_groups(stack, groups, layer_id)); !r) return r;
  return apply_stack_edit(std::move(stack), std::move(groups), "remove_layer");
}

std::expected<void, EngineError> DocumentSession::rename_layer(std::uint64_t layer_id,
                                                               std::string_view name) {
  auto checked = layers::validate_layer_name(name);
  if (!checked) return std::unexpected(checked.error());
  const Layer* current = find_layer(*layers_, layer_id);
  if (current == nullptr) return std::unexpected(invalid("layer not found"));
  if (current->name == *checked) return {};
  if (auto r = check_blocking_previews(); !r) return r;
  LayerStack stack = *layers_;
  find_layer(stack, layer_id)->name = std::move(*checked);
  return apply_stack_edit(std::move(stack), *groups_, "rename_layer");
}

std::expected<void, EngineError> DocumentSession::reorder_layer(std::uint64_t layer_id,
                                                                std::size_t index) {
  if (auto r = check_blocking_previews(); !r) return r;
  if (find_layer(*layers_, layer_id) == nullptr) return std::unexpected(invalid("layer not found"));
  if (index >= layers_->layers.size()) {
    return std::unexpected(invalid("layer target index out of bounds"));
  }
  LayerStack stack = *layers_;
  LayerGroupState groups = *groups_;
  if (auto r = group_result(move_layer_with_groups(stack, groups, layer_id, index)); !r) return r;
  return apply_stack_edit(std::move(stack), std::move(groups), "reorder_layer");
}

std::expected<void, EngineError> DocumentSession::replace_layer(std::uint64_t layer_id, Layer layer,
                                                                std::string label) {
  if (auto r = check_blocking_previews(); !r) return r;
  if (find_layer(*layers_, layer_id) == nullptr) return std::unexpected(invalid("layer not found"));
  LayerStack stack = *layers_;
  LayerGroupState groups = *groups_;
  if (layer.id != layer_id) {
    for (LayerGroup& g : groups.groups) {
      for (std::uint64_t& member : g.members) {
        if (member == layer_id) member = layer.id;
      }
    }
  }
  *find_layer(stack, layer_id) = std::move(layer);
  return apply_stack_edit(std::move(stack), std::move(groups), std::move(label));
}

std::expected<void, EngineError> DocumentSession::set_layer_mask(
    std::uint64_t layer_id, std::optional<std::vector<std::uint8_t>> mask) {
  if (previews.layer_move) return std::unexpected(invalid("layer move in progress"));
  if (previews.straighten) return std::unexpected(invalid("straighten in progress"));
  if (auto r = check_layer_editable(layer_id); !r) return r;
  if (auto r = check_mask_edit_allowed(); !r) return r;
  if (previews.display_effects) return std::unexpected(invalid("raster display effects in progress"));
  if (previews.vector) return std::unexpected(invalid("vector preview in progress"));
  if (find_layer(*layers_, layer_id) == nullptr) return std::unexpected(invalid("layer not found"));
  LayerStack stack = *layers_;
  find_layer(stack, layer_id)->mask = std::move(mask);
  return apply_stack_edit(std::move(stack), *groups_, "set_layer_mask");
}

std::expected<void, EngineError> DocumentSession::set_layer_tone(std::uint64_t layer_id,
                                                                 RenderContractParams tone) {
  if (auto r = check_layer_editable(layer_id); !r) return r;
  if (auto r = check_layer_develop_params(tone); !r) return r;
  if (auto r = check_blocking_previews(); !r) return r;
  if (find_layer(*layers_, layer_id) == nullptr) return std::unexpected(invalid("layer not found"));
  LayerStack stack = *layers_;
  find_layer(stack, layer_id)->tone = std::move(tone);
  return apply_stack_edit(std::move(stack), *groups_, "set_layer_tone");
}

// --- geometry --------------------------------------------------------------------------------------

std::expected<void, EngineError> DocumentSession::rotate(std::int32_t quarter_turns) {
  if (original_colour()) return std::unexpected(unsupported(kOriginalColour));
  for (const Layer& l : layers_->layers) {
    if (l.psd_curves) return std::unexpected(unsupported("files.psd.curves_structure_read_only"));
  }
  if (auto r = check_blocking_previews(); !r) return r;
  geometry::DevelopGeometry next = geometry_;
  const std::int32_t turns = ((quarter_turns % 4) + 4) % 4;
  next.rotation = static_cast<std::uint16_t>((geometry_.rotation + 90 * turns) % 360);
  if (auto message = next.validate_for_source(source_.width, source_.height)) {
    return std::unexpected(invalid(*message));
  }
  if (auto r = check_geometry_conflicts(next, *params_, layers_->layers, layers_->width,
                                        layers_->height);
      !r) {
    return r;
  }
  if (next == geometry_) return {};
  geometry::DevelopGeometry before = geometry_;
  geometry_ = next;
  ++revision_;
  history_.push_geometry(params_, std::move(before), std::move(next), "rotate", revision_);
  is_modified();
  return {};
}

std::expected<void, EngineError> DocumentSession::check_native_save() const {
  auto fail = [](std::string_view text) {
    return std::unexpected(EngineError::save_failed(std::string(text)));
  };
  for (const LayerStack* s : {layers_.get(), saved_layers_.get()}) {
    for (const Layer& l : s->layers) {
      if (!l.transform.is_identity()) {
        return fail("layer transforms require layered PSD save (not yet available)");
      }
    }
  }
  for (const LayerStack* s : {layers_.get(), saved_layers_.get()}) {
    for (const Layer& l : s->layers) {
      if (!l.display_effects.empty()) {
        return fail("raster display effects require layered PSD and v5 sidecar save");
      }
    }
  }
  for (const Layer& l : layers_->layers) {
    if (l.tone_scope == layers::ToneScope::below) {
      return fail("below scope requires layered PSD and v5 sidecar save");
    }
  }
  for (const VectorSnapshot* v : {vector_state_.get(), saved_vector_state_.get()}) {
    if (v->schema_version == 2) {
      return fail("schema-2 vector annotations require layered PSD and v5 sidecar save");
    }
  }
  for (const VectorSnapshot* v : {vector_state_.get(), saved_vector_state_.get()}) {
    if (!v->objects.empty()) return fail("vector annotations require layered PSD and v4 sidecar save");
  }
  if (!painted_.empty() || !saved_painted_.empty()) {
    return fail("painted pixels require layered PSD save");
  }
  if (!geometry_.is_identity()) return fail("native geometry save/reopen is not yet available");
  return {};
}

// --- layer transform ---------------------------------------------------------------------------------

std::expected<const Layer*, EngineError> DocumentSession::check_layer_transform_admission(
    DocumentRevision expected, std::uint64_t layer_id) const {
  for (const Layer& l : layers_->layers) {
    if (l.psd_curves) return std::unexpected(unsupported("files.psd.curves_structure_read_only"));
  }
  if (expected != revision_) return std::unexpected(EngineError::stale_revision(expected, revision_));
  if (previews.layer_move) return std::unexpected(invalid("layer move in progress"));
  if (previews.straighten) return std::unexpected(invalid("straighten in progress"));
  if (previews.layer_transform) return std::unexpected(invalid("layer transform in progress"));
  if (previews.local_mask_token || previews.develop || previews.layer_develop ||
      previews.display_effects || previews.vector) {
    return std::unexpected(invalid("layer transform cannot overlap an active preview"));
  }
  const Layer* layer = find_layer(*layers_, layer_id);
  if (layer == nullptr) return std::unexpected(invalid("layer not found"));
  if (!layer->visible) return std::unexpected(invalid("layer is hidden"));
  if (layer->text) return std::unexpected(invalid("layer transform does not support text layers"));
  for (const Layer& other : layers_->layers) {
    if (other.id != layer_id && other.source_asset_id == layer->source_asset_id) {
      return std::unexpected(invalid("layer transform requires an unshared layer source"));
    }
  }
  return layer;
}

std::expected<void, EngineError> DocumentSession::begin_layer_transform(DocumentRevision expected,
                                                                        std::uint64_t layer_id,
                                                                        std::string_view gesture_id) {
  auto layer = check_layer_transform_admission(expected, layer_id);
  if (!layer) return std::unexpected(layer.error());
  if (auto r = validate_gesture_id(gesture_id); !r) return r;
  LayerTransformTransaction t;
  t.preview = layers_;
  t.base = layers_;
  t.gesture_id = std::string(gesture_id);
  t.document_id = document_id_;
  t.base_revision = revision_;
  t.layer_id = layer_id;
  t.source = (*layer)->source_asset_id;
  t.seq = 0;
  t.transform = (*layer)->transform;
  previews.layer_transform = std::move(t);
  return {};
}

namespace {

std::expected<LayerTransformTransaction*, EngineError> match_layer_transform(
    DocumentSession& session, DocumentRevision expected, std::uint64_t layer_id,
    std::string_view gesture_id) {
  if (expected != session.revision()) {
    return std::unexpected(EngineError::stale_revision(expected, session.revision()));
  }
  if (auto r = validate_gesture_id(gesture_id); !r) return std::unexpected(r.error());
  auto& slot = session.previews.layer_transform;
  if (!slot) return std::unexpected(invalid("no active layer transform"));
  if (slot->base_revision != expected) {
    return std::unexpected(EngineError::stale_revision(slot->base_revision, expected));
  }
  if (slot->document_id == session.document_id() && slot->layer_id == layer_id &&
      slot->gesture_id == gesture_id) {
    // The base never changes; the committed stack tells whether the layer's
    // pixel source was swapped underneath the drag.
    const Layer* base_layer = find_layer(*slot->base, layer_id);
    const Layer* committed = find_layer(session.layers(), layer_id);
    if (base_layer == nullptr || committed == nullptr || base_layer->source_asset_id != slot->source ||
        committed->source_asset_id != slot->source) {
      return std::unexpected(invalid("layer transform source changed"));
    }
    return &*slot;
  }
  return std::unexpected(invalid("layer transform identity mismatch"));
}

}  // namespace

std::expected<void, EngineError> DocumentSession::update_layer_transform(
    DocumentRevision expected, std::uint64_t layer_id, std::string_view gesture_id,
    std::uint64_t seq, const limits::LayerTransform& transform) {
  auto t = match_layer_transform(*this, expected, layer_id, gesture_id);
  if (!t) return std::unexpected(t.error());
  LayerTransformTransaction& tx = **t;
  if (seq == 0) return std::unexpected(invalid("layer transform seq must be positive"));
  if (seq == tx.seq && transform == tx.transform) return {};
  if (tx.seq == std::numeric_limits<std::uint64_t>::max() || seq != tx.seq + 1) {
    return std::unexpected(invalid("layer transform sequence gap or conflict"));
  }
  auto stack = transform_layer_stack(*tx.base, layer_id, transform);
  if (!stack) return std::unexpected(stack.error());
  if (auto r = check_geometry_conflicts(geometry_, *params_, stack->layers, stack->width,
                                        stack->height);
      !r) {
    return r;
  }
  tx.preview = std::make_shared<const LayerStack>(std::move(*stack));
  tx.seq = seq;
  tx.transform = transform;
  return {};
}

std::expected<DocumentRevision, EngineError> DocumentSession::commit_layer_transform(
    DocumentRevision expected, std::uint64_t layer_id, std::string_view gesture_id,
    std::uint64_t seq, const limits::LayerTransform& transform) {
  auto t = match_layer_transform(*this, expected, layer_id, gesture_id);
  if (!t) return std::unexpected(t.error());
  LayerTransformTransaction& tx = **t;
  if (tx.seq == std::numeric_limits<std::uint64_t>::max() || seq != tx.seq + 1) {
    return std::unexpected(invalid("layer transform sequence gap or conflict"));
  }
  auto stack = transform_layer_stack(*tx.base, layer_id, transform);
  if (!stack) return std::unexpected(stack.error());
  StackHandle base = tx.base;
  // The slot is closed for the commit's own checks and restored if it fails.
  std::optional<LayerTransformTransaction> open = std::move(previews.layer_transform);
  previews.layer_transform.reset();
  auto committed = commit_layer_stack_edit(std::move(base), std::move(*stack));
  if (!committed) previews.layer_transform = std::move(open);
  return committed;
}

std::expected<bool, EngineError> DocumentSession::cancel_layer_transform(std::uint64_t layer_id,
                                                                         std::string_view gesture_id) {
  if (auto r = validate_gesture_id(gesture_id); !r) return std::unexpected(r.error());
  if (previews.layer_transform && previews.layer_transform->layer_id == layer_id &&
      previews.layer_transform->gesture_id == gesture_id) {
    previews.layer_transform.reset();
    return true;
  }
  return false;
}

std::expected<DocumentRevision, EngineError> DocumentSession::apply_layer_transform(
    DocumentRevision expected, std::uint64_t layer_id, const limits::LayerTransform& transform) {
  auto layer = check_layer_transform_admission(expected, layer_id);
  if (!layer) return std::unexpected(layer.error());
  auto stack = transform_layer_stack(*layers_, layer_id, transform);
  if (!stack) return std::unexpected(stack.error());
  return commit_layer_stack_edit(layers_, std::move(*stack));
}

std::expected<DocumentRevision, EngineError> DocumentSession::commit_layer_stack_edit(
    StackHandle base, LayerStack stack) {
  if (auto r = check_geometry_conflicts(geometry_, *params_, stack.layers, stack.width, stack.height);
      !r) {
    return std::unexpected(r.error());
  }
  if (stack == *base) return revision_;
  if (revision_ == std::numeric_limits<DocumentRevision>::max()) {
    return std::unexpected(invalid("document revision exhausted"));
  }
  ++revision_;
  layers_ = std::make_shared<const LayerStack>(std::move(stack));
  history_.push_layers(params_, std::move(base), layers_, "transform_layer", revision_);
  is_modified();
  return revision_;
}

// --- undo and redo ---------------------------------------------------------------------------------------

std::expected<DocumentRevision, EngineError> DocumentSession::undo() { return step_history(false); }
std::expected<DocumentRevision, EngineError> DocumentSession::redo() { return step_history(true); }

std::expected<DocumentRevision, EngineError> DocumentSession::step_history(bool forward) {
  if (auto r = check_blocking_previews(); !r) return std::unexpected(r.error());
  const auto& list = forward ? history_.redo_list() : history_.undo_list();
  if (list.empty()) return std::unexpected(EngineError::history_unavailable());
  const HistoryEntry& peek = list.back();
  auto side = [forward](const auto& pair) { return forward ? pair.after : pair.before; };
  const geometry::DevelopGeometry& geo = peek.geometry ? side(*peek.geometry) : geometry_;
  const LayerStack& stack = peek.layers ? *side(*peek.layers) : *layers_;
  if (auto r = check_geometry_conflicts(geo, *side(peek.params), stack.layers, stack.width,
                                        stack.height);
      !r) {
    return std::unexpected(r.error());
  }
  std::uint64_t next_vector_id = vector_state_id_;
  if (peek.vectors && !same_vectors(*vector_state_, *side(*peek.vectors))) {
    if (vector_state_id_ == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(invalid("vector synchronization token exhausted"));
    }
    next_vector_id = vector_state_id_ + 1;
  }
  const HistoryEntry& e = forward ? history_.move_to_undo() : history_.move_to_redo();
  previews.develop.reset();
  previews.layer_develop.reset();
  params_ = side(e.params);
  if (e.layers) layers_ = side(*e.layers);
  if (e.groups) {
    // Collapsed flags are how the user left the panel, not part of the edit.
    LayerGroupState restored = *side(*e.groups);
    for (LayerGroup& g : restored.groups) {
      for (const LayerGroup& current : groups_->groups) {
        if (current.id == g.id) g.collapsed = current.collapsed;
      }
    }
    restored.next_group_id = std::max(restored.next_group_id, groups_->next_group_id);
    groups_ = std::make_shared<const LayerGroupState>(std::move(restored));
  }
  if (e.geometry) geometry_ = side(*e.geometry);
  if (e.pixels) {
    if (forward) {
      e.pixels->apply_forward(painted_);
    } else {
      e.pixels->apply_backward(painted_);
    }
  }
  if (e.vectors) vector_state_ = side(*e.vectors);
  vector_state_id_ = next_vector_id;
  ++revision_;
  is_modified();
  return revision_;
}

}  // namespace orvo::engine::document
