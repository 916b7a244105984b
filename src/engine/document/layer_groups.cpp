#include "engine/document/layer_groups.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace orvo::engine::document {

using layers::LayerGroupError;
using layers::LayerStack;

namespace {

LayerGroupError group_error(LayerGroupError::Kind kind, std::uint64_t id, std::string text = {}) {
  return LayerGroupError{kind, id, std::move(text)};
}

std::optional<std::size_t> index_of(const LayerStack& stack, std::uint64_t id) {
  for (std::size_t i = 0; i < stack.layers.size(); ++i) {
    if (stack.layers[i].id == id) return i;
  }
  return std::nullopt;
}

// Puts a group's members back into stack order.
void sort_members(LayerGroup& group, const LayerStack& stack) {
  std::ranges::sort(group.members, {}, [&](std::uint64_t id) {
    return index_of(stack, id).value_or(stack.layers.size());
  });
}

}  // namespace

const LayerGroup* LayerGroupState::group_of(std::uint64_t layer_id) const {
  const LayerGroup* innermost = nullptr;
  for (const LayerGroup& g : groups) {
    if (std::ranges::find(g.members, layer_id) != g.members.end() &&
        (innermost == nullptr || g.members.size() < innermost->members.size())) {
      innermost = &g;
    }
  }
  return innermost;
}

std::expected<void, LayerGroupError> insert_layer_with_groups(LayerStack& stack,
                                                              LayerGroupState& groups,
                                                              layers::Layer layer,
                                                              std::size_t index) {
  if (index > stack.layers.size()) {
    return std::unexpected(group_error(LayerGroupError::Kind::IndexOutOfBounds, index));
  }
  if (index_of(stack, layer.id)) {
    return std::unexpected(group_error(LayerGroupError::Kind::DuplicateLayer, layer.id));
  }
  const std::uint64_t id = layer.id;
  std::vector<LayerGroup*> join;
  if (index > 0 && index < stack.layers.size()) {
    const std::uint64_t below = stack.layers[index - 1].id;
    const std::uint64_t above = stack.layers[index].id;
    for (LayerGroup& g : groups.groups) {
      if (std::ranges::find(g.members, below) != g.members.end() &&
          std::ranges::find(g.members, above) != g.members.end()) {
        join.push_back(&g);
      }
    }
  }
  stack.layers.insert(stack.layers.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
  for (LayerGroup* g : join) g->members.push_back(id);
  normalize_layer_groups(groups, stack);
  return validate_layer_groups(groups, stack);
}

std::expected<void, LayerGroupError> remove_layer_with_groups(LayerStack& stack,
                                                              LayerGroupState& groups,
                                                              std::uint64_t layer_id) {
  const auto index = index_of(stack, layer_id);
  if (!index) return std::unexpected(group_error(LayerGroupError::Kind::UnknownLayer, layer_id));
  stack.layers.erase(stack.layers.begin() + static_cast<std::ptrdiff_t>(*index));
  normalize_layer_groups(groups, stack);
  return validate_layer_groups(groups, stack);
}

std::expected<void, LayerGroupError> move_layer_with_groups(LayerStack& stack,
                                                            LayerGroupState& groups,
                                                            std::uint64_t layer_id,
                                                            std::size_t index) {
  const auto from = index_of(stack, layer_id);
  if (!from) return std::unexpected(group_error(LayerGroupError::Kind::UnknownLayer, layer_id));
  if (index >= stack.layers.size()) {
    return std::unexpected(group_error(LayerGroupError::Kind::IndexOutOfBounds, index));
  }
  LayerStack moved = stack;
  layers::Layer layer = std::move(moved.layers[*from]);
  moved.layers.erase(moved.layers.begin() + static_cast<std::ptrdiff_t>(*from));
  moved.layers.insert(moved.layers.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
  LayerGroupState regrouped = groups;
  normalize_layer_groups(regrouped, moved);
  if (auto r = validate_layer_groups(regrouped, moved); !r) {
    return std::unexpected(group_error(LayerGroupError::Kind::CrossesBoundary, layer_id));
  }
  stack = std::move(moved);
  groups = std::move(regrouped);
  return {};
}

std::expected<void, LayerGroupError> validate_layer_groups(const LayerGroupState& groups,
                                                           const LayerStack& stack) {
  using Kind = LayerGroupError::Kind;
  if (groups.groups.size() > 1024) return std::unexpected(group_error(Kind::TooMany, 1024));
  std::unordered_set<std::uint64_t> group_ids;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // first and last stack position
  for (const LayerGroup& g : groups.groups) {
    if (!group_ids.insert(g.id).second) {
      return std::unexpected(
          group_error(Kind::Invariant, g.id, fmt::format("duplicate group id {}", g.id)));
    }
    if (g.id >= groups.next_group_id) {
      return std::unexpected(group_error(Kind::Invariant, g.id, "group id at or above next_id"));
    }
    if (auto name = layers::validate_group_name(g.name); !name) return std::unexpected(name.error());
    if (g.members.empty()) {
      return std::unexpected(group_error(Kind::Invariant, g.id, fmt::format("group {} is empty", g.id)));
    }
    std::vector<std::size_t> positions;
    for (std::uint64_t member : g.members) {
      const auto at = index_of(stack, member);
      if (!at) return std::unexpected(group_error(Kind::UnknownLayer, member));
      positions.push_back(*at);
    }
    for (std::size_t i = 1; i < positions.size(); ++i) {
      if (positions[i] != positions[i - 1] + 1) {
        return std::unexpected(group_error(
            Kind::Invariant, g.id, fmt::format("group {} is not a contiguous run in stack order", g.id)));
      }
    }
    runs.emplace_back(positions.front(), positions.back());
  }
  for (std::size_t a = 0; a < runs.size(); ++a) {
    for (std::size_t b = a + 1; b < runs.size(); ++b) {
      const auto [a0, a1] = runs[a];
      const auto [b0, b1] = runs[b];
      const bool disjoint = a1 < b0 || b1 < a0;
      const bool nested = (a0 <= b0 && b1 <= a1) || (b0 <= a0 && a1 <= b1);
      if (!disjoint && !nested) {
        return std::unexpected(group_error(
            Kind::Invariant, groups.groups[a].id,
            fmt::format("groups {} and {} overlap without nesting", groups.groups[a].id,
                        groups.groups[b].id)));
      }
    }
  }
  return {};
}

void normalize_layer_groups(LayerGroupState& groups, const LayerStack& stack) {
  for (LayerGroup& g : groups.groups) {
    std::erase_if(g.members, [&](std::uint64_t id) { return !index_of(stack, id); });
    sort_members(g, stack);
    g.members.erase(std::unique(g.members.begin(), g.members.end()), g.members.end());
  }
  std::erase_if(groups.groups, [](const LayerGroup& g) { return g.members.empty(); });
  for (LayerGroup& g : groups.groups) {
    g.parent.reset();
    std::size_t best = 0;
    for (const LayerGroup& other : groups.groups) {
      if (other.id == g.id || other.members.size() <= g.members.size()) continue;
      const bool encloses = std::ranges::all_of(g.members, [&](std::uint64_t m) {
        return std::ranges::find(other.members, m) != other.members.end();
      });
      if (encloses && (!g.parent || other.members.size() < best)) {
        g.parent = other.id;
        best = other.members.size();
      }
    }
  }
}

}  // namespace orvo::engine::document
