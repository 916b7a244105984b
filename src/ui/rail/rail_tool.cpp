#include "ui/rail/rail_tool.h"

#include <algorithm>

namespace orvo::ui {
namespace {

struct KindText {
  std::string_view id;
  std::string_view title_key;
};

constexpr std::array<KindText, RailTool::kCount> kKinds = {{
    {"crop", "tools.crop"},
    {"hand", "tools.hand"},
    {"zoom", "tools.zoom"},
    {"pen", "tools.pen"},
    {"brush", "tools.brush"},
    {"eraser", "tools.eraser"},
    {"stamp", "tools.stamp"},
    {"warp", "tools.warp"},
    {"healing", "tools.healing"},
    {"spot_heal", "r71.spot.title"},
    {"object_remove", "tools.object_remove"},
    {"rect", "tools.rect"},
    {"ellipse", "tools.ellipse"},
    {"polygon", "tools.polygon"},
    {"line", "tools.line"},
    {"arrow", "tools.arrow"},
    {"text", "tools.text"},
    {"fill", "tools.fill"},
    {"gradient", "tools.gradient"},
    {"eyedropper", "r71.rail.colour_picker"},
    {"lasso", "tools.lasso"},
    {"marquee_rect", "tools.marquee_rect"},
    {"marquee_ellipse", "tools.marquee_ellipse"},
    {"pixel_lasso", "tools.pixel_lasso"},
    {"magic_wand", "tools.magic_wand"},
    {"layers", "tools.layers"},
    {"red_eye", "tools.red_eye"},
    {"dodge", "tools.dodge"},
    {"burn", "tools.burn"},
    {"blur", "tools.blur"},
    {"sharpen", "tools.sharpen"},
    {"smudge", "tools.smudge"},
    {"ruler", "tools.ruler"},
    {"color_sampler", "tools.color_sampler"},
    {"star", "tools.star"},
    {"speech_bubble", "tools.speech_bubble"},
    {"select", "tools.select"},
    {"develop.local_linear", "r71.develop.linear"},
    {"develop.local_radial", "r71.develop.radial"},
    {"develop.local_brush", "r71.develop.brush"},
    {"develop.wb_pick", "r71.develop.wb"},
    {"shell.navigator", "r71.nav.title"},
    {"selection.quick_mask.toggle", "r71.quick.title"},
    {"shell.screen_mode", "r71.screen.title"},
    {"shell.rail.customise", "r71.rail.customise"},
    {"tools.tool_presets", "r71.presets.title"},
}};

using T = Tool;
using K = RailTool::Kind;

constexpr T kDevelopTools[] = {T::Crop,   T::Hand,         T::Zoom,  T::Eyedropper,
                               T::Layers, T::Ruler,        T::ColorSampler, T::Select};
constexpr T kRetouchTools[] = {T::Hand,   T::Zoom,       T::Brush,        T::Eraser,  T::Stamp,
                               T::Warp,   T::Healing,    T::SpotHeal,     T::ObjectRemove,
                               T::Eyedropper, T::Lasso,  T::Layers,       T::RedEye,  T::Dodge,
                               T::Burn,   T::Blur,       T::Sharpen,      T::Smudge,
                               T::ColorSampler, T::Select};
constexpr T kDesignTools[] = {T::Crop, T::Hand, T::Zoom, T::Pen, T::Rect, T::Ellipse,
                              T::Polygon, T::Line, T::Arrow, T::Text, T::Fill, T::Gradient,
                              T::Eyedropper, T::Layers, T::Ruler, T::Star, T::SpeechBubble,
                              T::Select};
constexpr T kBrowseTools[] = {T::Hand, T::Zoom, T::Layers, T::Select};

template <std::size_t N>
constexpr bool listed(const T (&tools)[N], T tool) {
  return std::find(std::begin(tools), std::end(tools), tool) != std::end(tools);
}

// May the active tool stand in a workspace that does not offer it?
bool may_stand_in(Tool tool) {
  const auto n = static_cast<std::uint8_t>(tool);
  return tool != Tool::SpotHeal &&
         !(n >= static_cast<std::uint8_t>(Tool::RedEye) &&
           n <= static_cast<std::uint8_t>(Tool::SpeechBubble));
}

std::vector<RailTool> ids(std::initializer_list<std::string_view> texts) {
  std::vector<RailTool> out;
  for (auto text : texts) {
    if (auto tool = RailTool::from_id(text)) out.push_back(*tool);
  }
  return out;
}

std::vector<RailSlotSpec> retouch_slots() {
  return {{"repair", ids({"spot_heal", "object_remove", "healing"})},
          {"stamp", {T::Stamp}},
          {"warp", {T::Warp}},
          {"red_eye", {T::RedEye}},
          {"tone", {T::Dodge, T::Burn}},
          {"detail", {T::Blur, T::Sharpen, T::Smudge}}};
}

std::vector<RailSlot> view_group() {
  std::vector<RailSlot> view;
  for (RailTool tool : {RailTool(T::Hand), RailTool(T::Zoom), RailTool(K::Navigator),
                        RailTool(K::QuickMask), RailTool(K::ScreenMode), RailTool(K::RailCustomise)}) {
    view.push_back(RailSlot::make(std::string(tool.id()), "view", {tool}));
  }
  return view;
}

}  // namespace

std::string_view RailTool::id() const noexcept { return kKinds[value_].id; }
std::string_view RailTool::title_key() const noexcept { return kKinds[value_].title_key; }

std::optional<RailTool> RailTool::from_id(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kToolCount; ++i) {
    if (kKinds[i].id == text) return RailTool(static_cast<std::uint8_t>(i));
  }
  return std::nullopt;
}

std::optional<RailTool> RailTool::parse_id(std::string_view text) noexcept {
  for (std::size_t i = kToolCount; i < kCount; ++i) {
    if (kKinds[i].id == text) return RailTool(static_cast<std::uint8_t>(i));
  }
  return from_id(text);
}

bool offers(Workspace workspace, Tool tool) noexcept {
  switch (workspace) {
    case Workspace::Browse: return listed(kBrowseTools, tool);
    case Workspace::Develop: return listed(kDevelopTools, tool);
    case Workspace::Retouch: return listed(kRetouchTools, tool);
    case Workspace::Studio: return true;
    case Workspace::Design: return listed(kDesignTools, tool);
  }
  return false;
}

std::vector<RailTool> rail_tools(Workspace workspace, RailTool active) {
  std::vector<RailTool> out;
  if (workspace == Workspace::Browse) return out;
  auto consider = [&](Tool tool) {
    if (tool == Tool::Layers) return;
    const bool is_active = active == RailTool(tool);
    if (offers(workspace, tool) || (is_active && may_stand_in(tool))) out.push_back(tool);
  };
  consider(Tool::Select);
  for (std::size_t i = 0; i < static_cast<std::size_t>(Tool::Select); ++i) consider(static_cast<Tool>(i));
  if (workspace == Workspace::Develop) {
    out.insert(out.end(), {K::LocalLinear, K::LocalRadial, K::LocalBrush, K::WbPick});
  }
  out.insert(out.end(), {K::Navigator, K::QuickMask, K::ScreenMode, K::RailCustomise});
  if (workspace == Workspace::Retouch || workspace == Workspace::Studio) out.push_back(K::ToolPresets);
  return out;
}

RailSlot RailSlot::make(std::string key, std::string family, std::vector<RailTool> members) {
  RailSlot slot;
  slot.key = std::move(key);
  slot.family = std::move(family);
  slot.selected = members.front();
  slot.members = std::move(members);
  return slot;
}

RailFamily RailFamily::make(std::string name, std::vector<RailSlotSpec> specs) {
  RailFamily family;
  family.title_key = "r71.group." + name;
  for (auto& desc : specs) {
    if (desc.members.empty()) continue;
    family.slots.push_back(RailSlot::make(std::string(desc.key), name, std::move(desc.members)));
  }
  family.name = std::move(name);
  return family;
}

RailLayout RailLayout::default_for(Workspace workspace) {
  RailLayout layout;
  auto family = [&](std::string name, std::vector<RailSlotSpec> specs) {
    layout.families.push_back(RailFamily::make(std::move(name), std::move(specs)));
  };
  switch (workspace) {
    case Workspace::Browse: return layout;
    case Workspace::Develop:
      family("frame", {{"crop", {T::Crop}}});
      family("light", {{"wb", {K::WbPick}}});
      family("local", {{"linear", {K::LocalLinear}},
                       {"radial", {K::LocalRadial}},
                       {"brush_mask", {K::LocalBrush}}});
      family("measure", {{"colour", {T::Eyedropper, T::ColorSampler}}, {"ruler", {T::Ruler}}});
      break;
    case Workspace::Retouch:
      family("select", {{"lasso", {T::Lasso}}});
      family("paint", {{"brush", {T::Brush}}, {"eraser", {T::Eraser}}});
      family("retouch", retouch_slots());
      family("measure", {{"colour", {T::Eyedropper, T::ColorSampler}}});
      break;
    case Workspace::Studio:
      family("select", {{"select", {T::Select}},
                        {"select_family",
                         {T::MarqueeRect, T::MarqueeEllipse, T::PixelLasso, T::MagicWand, T::Lasso}}});
      family("frame", {{"crop", {T::Crop}}});
      family("paint", {{"draw", {T::Brush, T::Pen}},
                       {"eraser", {T::Eraser}},
                       {"fill", {T::Fill}},
                       {"gradient", {T::Gradient}}});
      family("retouch", retouch_slots());
      family("shapes", {{"shapes",
                         {T::Rect, T::Ellipse, T::Polygon, T::Line, T::Arrow, T::Star, T::SpeechBubble}},
                        {"text", {T::Text}}});
      family("measure", {{"colour", {T::Eyedropper, T::ColorSampler}}, {"ruler", {T::Ruler}}});
      break;
    case Workspace::Design:
      family("select", {{"select", {T::Select}}});
      family("frame", {{"crop", {T::Crop}}});
      family("paint", {{"pen", {T::Pen}}, {"fill", {T::Fill}}, {"gradient", {T::Gradient}}});
      family("shapes", {{"text", {T::Text}},
                        {"shapes",
                         {T::Rect, T::Ellipse, T::Polygon, T::Line, T::Arrow, T::Star, T::SpeechBubble}}});
      family("measure", {{"eyedropper", {T::Eyedropper}}, {"ruler", {T::Ruler}}});
      break;
  }
  layout.view = view_group();
  return layout;
}

std::vector<RailTool> colour_slot_extras(Workspace workspace, const RailSlot& slot) {
  std::vector<RailTool> extras;
  if (workspace != Workspace::Develop || slot.key != "colour") return extras;
  for (const auto& family : RailLayout::default_for(Workspace::Develop).families) {
    for (const auto& s : family.slots) {
      for (RailTool member : s.members) {
        if (member == RailTool(K::WbPick)) extras.push_back(member);
      }
    }
  }
  return extras;
}

}  // namespace orvo::ui
