#pragma once
// The group part of a layered document: named groups of layers, their flags
// and the helpers that keep memberships consistent while the layer stack
// changes. Groups nest: the runs of two groups are disjoint or one holds the
// other; a group's members are layer ids of the stack, kept in stack order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/layers/layered/document.h"

namespace orvo::engine::document {

struct LayerGroup {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::uint64_t> parent;
  std::vector<std::uint64_t> members;
  bool visible = true;
  bool locked = false;
  bool collapsed = false;
  bool operator==(const LayerGroup&) const = default;
};

// Which collage slot a layer fills, for documents made from a photo template.
struct PhotoTemplateBinding {
  std::string template_id;
  std::vector<std::uint64_t> slot_layers;
  bool operator==(const PhotoTemplateBinding&) const = default;
};

struct LayerGroupState {
  std::vector<LayerGroup> groups;
  std::uint64_t next_group_id = 1;
  std::optional<PhotoTemplateBinding> binding;
  bool operator==(const LayerGroupState&) const = default;

  // The innermost group that holds the layer, if any.
  const LayerGroup* group_of(std::uint64_t layer_id) const;
};

// Inserts `layer` at `index` of the stack. A layer inserted between two
// members of the same group joins that group.
std::expected<void, layers::LayerGroupError> insert_layer_with_groups(
    layers::LayerStack& stack, LayerGroupState& groups, layers::Layer layer, std::size_t index);
// Removes the layer from the stack and from its group.
std::expected<void, layers::LayerGroupError> remove_layer_with_groups(layers::LayerStack& stack,
                                                                      LayerGroupState& groups,
                                                                      std::uint64_t layer_id);
// Moves the layer to `index`; a grouped layer may not leave the run of its
// group's members, and an ungrouped one may not land inside a group.
std::expected<void, layers::LayerGroupError> move_layer_with_groups(layers::LayerStack& stack,
                                                                    LayerGroupState& groups,
                                                                    std::uint64_t layer_id,
                                                                    std::size_t index);
// Drops members that are no longer layers, sorts members by stack position,
// removes empty groups and recomputes each group's parent as the smallest
// group that encloses it.
void normalize_layer_groups(LayerGroupState& groups, const layers::LayerStack& stack);
// The group invariants against a stack: every member is a layer of the stack,
// no layer is in two groups, members are a contiguous run in stack order,
// group ids are unique and below the next group id.
std::expected<void, layers::LayerGroupError> validate_layer_groups(const LayerGroupState& groups,
                                                                   const layers::LayerStack& stack);

}  // namespace orvo::engine::document
