#pragma once
// The folder section of a sidecar (top-level member `groups`): the layer
// groups, the stack's layer identifiers in order and an optional collage.
//
// Reading: only an object; `version` required, `stack_ids`, `next_id`,
// `groups` and `collage` optional (empty, 0, empty, none); other members are
// ignored. A group needs `id`, `name`, `visible`, `locked` and `members`;
// `collapsed` defaults to false and `parent` (null or absent) to none.
// Writing: `stack_ids` only when not empty, `collage` only when present,
// every group with all seven members (`parent` null for a top-level group).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "engine/document/layer_groups.h"

namespace orvo::engine::document {

constexpr auto describe_json(std::type_identity<LayerGroup>) {
  namespace json = core::json;
  using T = LayerGroup;
  return json::record<T>("LayerGroup", json::field("id", &T::id), json::field("name", &T::name),
                         json::field("visible", &T::visible), json::field("locked", &T::locked),
                         json::field("collapsed", &T::collapsed).defaulted(),
                         json::field("parent", &T::parent), json::field("members", &T::members));
}

}  // namespace orvo::engine::document

namespace orvo::engine::layers::sidecar {

struct CollageStyle {
  std::uint32_t gutter = 0;
  std::uint32_t margin = 0;
  std::uint32_t radius = 0;
  std::array<std::uint8_t, 4> background{};
  bool operator==(const CollageStyle&) const = default;
};

struct CollageSlot {
  std::uint64_t layer = 0;
  std::optional<std::uint64_t> original;
  float zoom = 1;
  std::array<float, 2> pan{};
  bool operator==(const CollageSlot&) const = default;
};

// A document laid out from a photo template.
struct Collage {
  std::uint32_t version = 1;
  std::string template_id;  // wire name `template`
  CollageStyle style;
  std::uint64_t background = 0;
  std::vector<CollageSlot> slots;
  bool operator==(const Collage&) const = default;
};

struct FolderSection {
  std::uint32_t version = 1;
  std::vector<std::uint64_t> stack_ids;
  std::uint64_t next_id = 0;
  std::vector<document::LayerGroup> groups;
  std::optional<Collage> collage;
  bool operator==(const FolderSection&) const = default;

  static std::expected<FolderSection, core::json::Error> from_value(const core::json::Value& value);
  core::json::Value to_value() const;
};

constexpr auto describe_json(std::type_identity<CollageStyle>) {
  namespace json = core::json;
  using T = CollageStyle;
  return json::record<T>("CollageStyle", json::field("gutter", &T::gutter), json::field("margin", &T::margin),
                         json::field("radius", &T::radius), json::field("background", &T::background));
}

constexpr auto describe_json(std::type_identity<CollageSlot>) {
  namespace json = core::json;
  using T = CollageSlot;
  return json::record<T>("CollageSlot", json::field("layer", &T::layer), json::field("original", &T::original),
                         json::field("zoom", &T::zoom), json::field("pan", &T::pan));
}

constexpr auto describe_json(std::type_identity<Collage>) {
  namespace json = core::json;
  using T = Collage;
  return json::record<T>("Collage", json::field("version", &T::version), json::field("template", &T::template_id),
                         json::field("style", &T::style), json::field("background", &T::background),
                         json::field("slots", &T::slots));
}

constexpr auto describe_json(std::type_identity<FolderSection>) {
  namespace json = core::json;
  using T = FolderSection;
  return json::record<T>("FolderSection", json::field("version", &T::version),
                         json::field("stack_ids", &T::stack_ids).defaulted().skip_if_default(),
                         json::field("next_id", &T::next_id).defaulted(),
                         json::field("groups", &T::groups).defaulted(),
                         json::field("collage", &T::collage).defaulted().skip_if_none());
}

}  // namespace orvo::engine::layers::sidecar
