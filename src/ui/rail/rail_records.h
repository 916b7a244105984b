#pragma once
// The JSON records that travel in named commands between the tool rail, the
// features and the application frame:
//
// - `RailEnvelope`: the launch of a rail tool: which tool, in which
//   workspace, for which document, revision and selected layer, and on what
//   target. Unknown keys are refused.
// - `RailTarget`: what a launch works on, tagged by "kind": {"kind":
//   "whole_photo"} or {"kind": "selected_layer", "layer_id": N}. Other keys
//   are skipped.
// - `Choice`: the argument of "shell.screen_mode.choose": the screen-mode
//   chooser's envelope and the picked `ScreenMode`. Unknown keys are refused.
// - `ViewIntent`: the argument of "canvas.view", tagged by "kind": fit, zoom
//   to a level, zoom by a factor or pan. Other keys are skipped.
//
// Every record also reads from its array form (fields by position). Writers
// give compact JSON with every key in declaration order (absent optionals as
// null). Readers refuse anything but white space after the record
// ("trailing characters"). The descriptions use the core JSON record layer;
// there is no other reader of these forms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.h"
#include "ui/action.h"
#include "ui/rail/rail_tool.h"

namespace orvo::ui {

enum class ScreenMode : std::uint8_t { Window = 0, Focus = 1, Fullscreen = 2 };

// A key that must be absent or null.
struct NullOnly {
  bool operator==(const NullOnly&) const = default;
};

struct WholePhotoTarget {
  std::optional<NullOnly> layer_id;  // never written; anything but null is refused
  bool operator==(const WholePhotoTarget&) const = default;
};
struct SelectedLayerTarget {
  std::uint64_t layer_id = 0;
  bool operator==(const SelectedLayerTarget&) const = default;
};
using RailTarget = std::variant<WholePhotoTarget, SelectedLayerTarget>;

class Shared;

struct RailEnvelope {
  // The launch of `tool` from the current state: workspace, active tab's
  // document, revision and selected layer, and for a local mask its target
  // (rail_launch.cpp).
  static RailEnvelope for_tool(RailTool tool, const Shared& shared);
  // `SelectTool` for a canvas tool, else the named launch command: the
  // command id ("develop.rail_mask" for the local masks, else the tool's id),
  // a line feed and the envelope's JSON.
  Action to_command() const;

  std::uint32_t schema = 1;
  RailTool action = Tool::Select;
  Workspace workspace = Workspace::Browse;
  std::optional<std::uint64_t> document_id;
  std::optional<std::uint64_t> expected_revision;
  std::optional<std::uint64_t> selected_layer;
  std::optional<RailTarget> target;
  bool operator==(const RailEnvelope&) const = default;
};

struct Choice {
  RailEnvelope request;
  ScreenMode mode = ScreenMode::Window;
  bool operator==(const Choice&) const = default;
};

namespace view_intent {
struct Fit {
  bool operator==(const Fit&) const = default;
};
struct Zoom {
  double zoom = 1.0;
  std::optional<double> anchor_x;
  std::optional<double> anchor_y;
  bool operator==(const Zoom&) const = default;
};
struct ZoomBy {
  double factor = 1.0;
  std::optional<double> anchor_x;
  std::optional<double> anchor_y;
  bool operator==(const ZoomBy&) const = default;
};
struct Pan {
  double dx = 0.0;
  double dy = 0.0;
  bool operator==(const Pan&) const = default;
};
}  // namespace view_intent
using ViewIntent = std::variant<view_intent::Fit, view_intent::Zoom, view_intent::ZoomBy, view_intent::Pan>;

// Named commands that carry these records.
inline constexpr std::string_view kScreenModeChoose = "shell.screen_mode.choose";
inline constexpr std::string_view kCanvasView = "canvas.view";
inline constexpr std::size_t kMaxRecordCommandBytes = 4096;

std::expected<Choice, core::json::Error> read_choice(std::string_view json);
std::string write_choice(const Choice& choice);
std::expected<ViewIntent, core::json::Error> read_view_intent(std::string_view json);
std::string write_view_intent(const ViewIntent& intent);
std::expected<RailEnvelope, core::json::Error> read_rail_envelope(std::string_view json);
std::string write_rail_envelope(const RailEnvelope& envelope);

// The `Choice` of a whole "shell.screen_mode.choose" command text (id, line
// feed, JSON): none unless the text is longer than 24 and at most 4096
// bytes and the JSON reads.
std::optional<Choice> choice_from_command(std::string_view text);
// The `ViewIntent` of a whole "canvas.view" command text; none when the id
// differs or the argument does not read.
std::optional<ViewIntent> view_intent_from_command(std::string_view text);

std::string_view screen_mode_name(ScreenMode mode) noexcept;

}  // namespace orvo::ui

namespace orvo::core::json {

template <>
struct Describe<ui::NullOnly> {
  struct Codec {
    template <class S>
    Status read(S& s, ui::NullOnly&) const {
      return s.unit(expect_unit);
    }
    template <class W>
    void write(W& w, const ui::NullOnly&) const {
      w.null();
    }
  };
  static constexpr Codec record{};
};

template <>
struct Describe<ui::RailTool> {
  // The tool's id; any other text is "unknown rail action".
  struct Codec {
    template <class S>
    Status read(S& s, ui::RailTool& out) const {
      return s.string(Expect{"a string"}, [&](std::string_view text) -> Status {
        auto tool = ui::RailTool::parse_id(text);
        if (!tool) return std::unexpected(msg::custom("unknown rail action"));
        out = *tool;
        return {};
      });
    }
    template <class W>
    void write(W& w, const ui::RailTool& v) const {
      w.string(v.id());
    }
  };
  static constexpr Codec record{};
};

template <>
struct Describe<ui::Workspace> {
  static constexpr auto enumeration = json::enumeration<ui::Workspace>(
      "Workspace", {{ui::Workspace::Browse, "Browse"},
                    {ui::Workspace::Develop, "Develop"},
                    {ui::Workspace::Retouch, "Retouch"},
                    {ui::Workspace::Studio, "Studio"},
                    {ui::Workspace::Design, "Design"}});
};

template <>
struct Describe<ui::ScreenMode> {
  static constexpr auto enumeration = json::enumeration<ui::ScreenMode>(
      "ScreenMode", {{ui::ScreenMode::Window, "window"},
                     {ui::ScreenMode::Focus, "focus"},
                     {ui::ScreenMode::Fullscreen, "fullscreen"}});
};

template <>
struct Describe<ui::WholePhotoTarget> {
  static constexpr auto record = variant_record<ui::WholePhotoTarget>(
      "RailTarget::WholePhoto", field("layer_id", &ui::WholePhotoTarget::layer_id).defaulted().skip_if_none());
};
template <>
struct Describe<ui::SelectedLayerTarget> {
  static constexpr auto record = variant_record<ui::SelectedLayerTarget>(
      "RailTarget::SelectedLayer", field("layer_id", &ui::SelectedLayerTarget::layer_id));
};
template <>
struct Describe<ui::RailTarget> {
  static constexpr auto tagged =
      json::tagged<ui::RailTarget>("RailTarget", "kind", {"whole_photo", "selected_layer"});
};

template <>
struct Describe<ui::RailEnvelope> {
  static constexpr auto record =
      json::record<ui::RailEnvelope>("RailEnvelope", field("schema", &ui::RailEnvelope::schema),
                                     field("action", &ui::RailEnvelope::action),
                                     field("workspace", &ui::RailEnvelope::workspace),
                                     field("document_id", &ui::RailEnvelope::document_id),
                                     field("expected_revision", &ui::RailEnvelope::expected_revision),
                                     field("selected_layer", &ui::RailEnvelope::selected_layer),
                                     field("target", &ui::RailEnvelope::target))
          .strict();
};

template <>
struct Describe<ui::Choice> {
  static constexpr auto record = json::record<ui::Choice>("Choice", field("request", &ui::Choice::request),
                                                          field("mode", &ui::Choice::mode))
                                     .strict();
};

template <>
struct Describe<ui::view_intent::Fit> {
  static constexpr auto record = variant_record<ui::view_intent::Fit>("ViewIntent::Fit");
};
template <>
struct Describe<ui::view_intent::Zoom> {
  static constexpr auto record = variant_record<ui::view_intent::Zoom>(
      "ViewIntent::Zoom", field("zoom", &ui::view_intent::Zoom::zoom),
      field("anchor_x", &ui::view_intent::Zoom::anchor_x), field("anchor_y", &ui::view_intent::Zoom::anchor_y));
};
template <>
struct Describe<ui::view_intent::ZoomBy> {
  static constexpr auto record = variant_record<ui::view_intent::ZoomBy>(
      "ViewIntent::ZoomBy", field("factor", &ui::view_intent::ZoomBy::factor),
      field("anchor_x", &ui::view_intent::ZoomBy::anchor_x),
      field("anchor_y", &ui::view_intent::ZoomBy::anchor_y));
};
template <>
struct Describe<ui::view_intent::Pan> {
  static constexpr auto record = variant_record<ui::view_intent::Pan>(
      "ViewIntent::Pan", field("dx", &ui::view_intent::Pan::dx), field("dy", &ui::view_intent::Pan::dy));
};
template <>
struct Describe<ui::ViewIntent> {
  static constexpr auto tagged =
      json::tagged<ui::ViewIntent>("ViewIntent", "kind", {"fit", "zoom", "zoom_by", "pan"});
};

}  // namespace orvo::core::json
