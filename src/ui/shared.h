#pragma once
// The frame's shared state: what every feature hook receives. It is the first
// member of the application object, so the state the features see is the
// application's own.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "ui/action.h"

namespace orvo::ui {

// Tool ids, one byte each.
enum class Tool : std::uint8_t {
  Select,
  Pen,
  Rect,
  Ellipse,
  Polygon,
  Line,
  Arrow,
  Star,
  SpeechBubble,
  Lasso,
  MarqueeRect,
  MarqueeEllipse,
  PixelLasso,
  MagicWand,
  Crop,
  Hand,
  Zoom,
  Brush,
  Eraser,
  Stamp,
  Warp,
  Healing,
  SpotHeal,
  ObjectRemove,
  Fill,
  Gradient,
  Eyedropper,
  Layers,
  Text,
  Dodge,
  Burn,
  Blur,
  Sharpen,
  Smudge,
  Ruler,
  ColorSampler,
  RedEye,
};

enum class Workspace : std::uint8_t { Browse, Develop, Retouch, Studio, Design };

struct Tab {
  std::uint64_t document = 0;
  std::string title;
  bool operator==(const Tab&) const = default;
};

struct Notice {
  std::string text;
  std::uint8_t severity = 0;
};

struct PendingDraft {
  std::string feature;
  std::string label;
  bool operator==(const PendingDraft&) const = default;
};

// One element the frame drew, as assistive technology (and the UI tests)
// would see it. The list is rebuilt every frame.
struct AccessNode {
  std::string role;  // "button", "text", "window", ...
  std::string label;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool enabled = true;
  float center_x() const { return (min_x + max_x) * 0.5f; }
  float center_y() const { return (min_y + max_y) * 0.5f; }
};

struct Shared {
  app::Settings settings;
  std::vector<Action> actions;
  std::optional<std::uint64_t> active_document;
  std::vector<Tab> tabs;
  std::vector<Notice> notices;
  std::set<Tool> tool_set;
  Tool current_tool = Tool::Select;
  Workspace workspace = Workspace::Browse;
  bool document_switch_hold = false;
  bool close_allowed = false;
  bool exit_confirmed = false;
  bool split_available = false;
  bool pip_available = false;
  std::vector<std::string> pending_work;
  std::vector<PendingDraft> pending_drafts;
  std::size_t pending_envelopes = 0;
  std::size_t operation_leases = 0;
  std::vector<AccessNode> access_nodes;

  void push_notice(std::string text, std::uint8_t severity) {
    notices.push_back({std::move(text), severity});
  }
  // A live-state flag: `extra` holds `key` with the value true.
  bool live_flag(std::string_view key) const;
  bool action_queued(const Action& action) const;
  // The first node with this label, or nothing.
  const AccessNode* find_node(std::string_view label) const;
};

}  // namespace orvo::ui
