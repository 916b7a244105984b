#pragma once
// The feature module interface. The application owns thirteen feature
// modules and calls every operation through them in one fixed order: system,
// shell, files, browse, text, vector, tools, tone, detail, measure, layers,
// retouch, develop. Features never call each other; they talk through
// `Shared`, the action queue and the live-state map. Every operation runs on
// the main thread and never waits for the engine.
//
// Operations a feature does not override keep the defaults below.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/context.h"
#include "ui/shared.h"

struct ImDrawList;

namespace orvo::ui {

// A rectangle of the interface to draw into (points).
struct Region {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// What the pointer did on the canvas in this frame.
struct CanvasResponse {
  bool hovered = false;
  bool clicked = false;
  bool dragged = false;
  float pointer_x = 0, pointer_y = 0;
};

// The main canvas view: zoom (points per image pixel) and offset.
struct ViewRecord {
  float zoom = 1.0f;
  float offset_x = 0, offset_y = 0;
};

enum class Area : std::uint8_t { TopBar = 0, DocumentArea = 1, LeftRail = 2, BottomBar = 3 };

class FeatureModule {
 public:
  virtual ~FeatureModule() = default;

  virtual std::string_view id() const = 0;
  virtual void start(Context& ctx, Shared& shared) = 0;
  virtual void pre_update(Context&, Shared&) {}
  virtual void update(Context& ctx, Shared& shared) = 0;
  virtual bool handle_action(const Action&, Shared&) { return false; }
  virtual std::vector<PendingDraft> pending_drafts(const Shared&) const { return {}; }
  virtual bool intercept_action(const Action&, Shared&) { return false; }
  virtual std::optional<std::string> pending_work(const Shared&) const { return std::nullopt; }
  virtual bool is_opening() const { return false; }
  virtual void discard_unsaved(Shared&) {}
  virtual void on_exit(Shared&) {}
  virtual void tool_changed(Tool, Tool, Shared&) {}
  virtual bool canvas_capture(const CanvasResponse&, const Region&, Shared&) { return false; }
  virtual void after_actions(Shared&) {}
  virtual bool handle_unclaimed_action(const Action&, Shared&) { return false; }
  virtual std::span<const std::uint8_t> panels() const { return {}; }
  virtual std::optional<float> dock_section_ui(std::uint8_t, Region&, Shared&) {
    return std::nullopt;
  }
  virtual void panel_ui(std::uint8_t, Region&, Shared&) {}
  virtual void panel_prelude_ui(std::uint8_t, Region&, Shared&) {}
  virtual void panel_extra_ui(std::uint8_t panel, Region& ui, Shared& shared) {
    panel_ui(panel, ui, shared);
  }
  virtual std::span<const Tool> tools() const { return {}; }
  virtual bool owns_tool(Tool) const { return false; }
  virtual void view_changed(const ViewRecord&) {}
  virtual void canvas_hidden() {}
  virtual bool wants_extra_panel() const { return false; }
  virtual bool extra_panel_override(Region&, Shared&) { return false; }
  virtual void tool_options_ui(Region&, Shared&) {}
  virtual bool canvas_tool_input(const CanvasResponse&, const Region&, Shared&) { return false; }
  virtual void paint_canvas_overlay(ImDrawList*, const Region&, Shared&) {}
  virtual void side_panel_ui(Region&, Shared&) {}
  virtual bool central_view(Workspace, Region&, Shared&) { return false; }
  virtual bool area_ui(Area, Region&, Shared&) { return false; }
  virtual void windows_ui(Context&, Shared&) {}
  virtual void save_settings(app::Settings&) {}
  virtual void active_document_changed(std::optional<std::uint64_t>, Shared&) {}
  virtual void document_closed(std::uint64_t, Shared&) {}
};

// The content of one dock panel: one child region over `ui` in which every
// feature that lists `panel`, in feature order, draws its panel body. A panel
// that no feature lists stays empty. Needs a current ImGui window.
void dock_panel_contents(std::span<const std::unique_ptr<FeatureModule>> features,
                         std::uint8_t panel, const Region& ui, Shared& shared);

// Replaces `shared.enabled_feature_tools` by every tool that a feature
// lists and owns. Called once per frame, after the first-frame hooks.
void collect_available_tools(std::span<const std::unique_ptr<FeatureModule>> features, Shared& shared);

// The fixed order of the feature ids.
inline constexpr std::string_view kFeatureOrder[13] = {
    "system", "shell",  "files",   "browse", "text",    "vector", "tools",
    "tone",   "detail", "measure", "layers", "retouch", "develop"};

}  // namespace orvo::ui
