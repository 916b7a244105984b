#include "ui/rail/rail_tool.h"

#include <gtest/gtest.h>

#include <set>

namespace orvo::ui {
namespace {

using K = RailTool::Kind;

std::vector<std::string> ids_of(const std::vector<RailTool>& tools) {
  std::vector<std::string> out;
  for (RailTool t : tools) out.emplace_back(t.id());
  return out;
}

TEST(RailTool, EveryIdRoundTripsAndNearMissesAreRefused) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < RailTool::kCount; ++i) {
    const RailTool tool = *RailTool::from_index(i);
    EXPECT_TRUE(seen.insert(tool.id()).second) << tool.id();
    ASSERT_EQ(RailTool::parse_id(tool.id()), tool) << tool.id();
    EXPECT_EQ(RailTool::parse_id(tool.id())->index(), i);
    EXPECT_EQ(tool.is_canvas_tool(), i < kToolCount);
    // from_id only knows the canvas tools.
    EXPECT_EQ(RailTool::from_id(tool.id()).has_value(), i < kToolCount) << tool.id();
  }
  EXPECT_FALSE(RailTool::from_index(RailTool::kCount));
  EXPECT_EQ(RailTool(Tool::Select).id(), "select");
  EXPECT_EQ(RailTool(K::QuickMask).id(), "selection.quick_mask.toggle");
  EXPECT_EQ(RailTool(Tool::Eyedropper).title_key(), "r71.rail.colour_picker");
  EXPECT_EQ(RailTool(Tool::SpotHeal).title_key(), "r71.spot.title");
  for (std::string_view refused :
       {"Select", " select", "select ", "", "develop.Local_linear", "DEVELOP.LOCAL_LINEAR",
        "develop.local_lineaR", "tools.tool_presets\n"}) {
    EXPECT_FALSE(RailTool::parse_id(refused)) << refused;
  }
}

TEST(RailTool, WorkspaceOffers) {
  struct Case {
    Workspace workspace;
    std::vector<Tool> offered;
  };
  using T = Tool;
  const Case cases[] = {
      {Workspace::Browse, {T::Hand, T::Zoom, T::Layers, T::Select}},
      {Workspace::Develop, {T::Crop, T::Hand, T::Zoom, T::Eyedropper, T::Layers, T::Ruler, T::ColorSampler, T::Select}},
      {Workspace::Retouch, {T::Hand, T::Zoom, T::Brush, T::Eraser, T::Stamp, T::Warp, T::Healing, T::SpotHeal,
                            T::ObjectRemove, T::Eyedropper, T::Lasso, T::Layers, T::RedEye, T::Dodge, T::Burn,
                            T::Blur, T::Sharpen, T::Smudge, T::ColorSampler, T::Select}},
      {Workspace::Design, {T::Crop, T::Hand, T::Zoom, T::Pen, T::Rect, T::Ellipse, T::Polygon, T::Line, T::Arrow,
                           T::Text, T::Fill, T::Gradient, T::Eyedropper, T::Layers, T::Ruler, T::Star,
                           T::SpeechBubble, T::Select}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < kToolCount; ++i) {
      const auto tool = static_cast<Tool>(i);
      const bool expected = std::find(c.offered.begin(), c.offered.end(), tool) != c.offered.end();
      EXPECT_EQ(offers(c.workspace, tool), expected) << debug_name(c.workspace) << " " << debug_name(tool);
    }
  }
  for (std::size_t i = 0; i < kToolCount; ++i) EXPECT_TRUE(offers(Workspace::Studio, static_cast<Tool>(i)));
}

TEST(RailTool, RailToolLists) {
  EXPECT_EQ(ids_of(rail_tools(Workspace::Design, Tool::Select)),
            (std::vector<std::string>{"select", "crop", "hand", "zoom", "pen", "rect", "ellipse", "polygon", "line",
                                      "arrow", "text", "fill", "gradient", "eyedropper", "ruler", "star",
                                      "speech_bubble", "shell.navigator", "selection.quick_mask.toggle",
                                      "shell.screen_mode", "shell.rail.customise"}));
  EXPECT_EQ(ids_of(rail_tools(Workspace::Develop, Tool::Hand)),
            (std::vector<std::string>{"select", "crop", "hand", "zoom", "eyedropper", "ruler", "color_sampler",
                                      "develop.local_linear", "develop.local_radial", "develop.local_brush",
                                      "develop.wb_pick", "shell.navigator", "selection.quick_mask.toggle",
                                      "shell.screen_mode", "shell.rail.customise"}));
  // The active tool may stand in where the workspace does not offer it...
  const auto retouch = ids_of(rail_tools(Workspace::Retouch, Tool::Crop));
  ASSERT_GE(retouch.size(), 2u);
  EXPECT_EQ(retouch[0], "select");
  EXPECT_EQ(retouch[1], "crop");
  EXPECT_EQ(retouch.back(), "tools.tool_presets");
  EXPECT_EQ(std::count(retouch.begin(), retouch.end(), "crop"), 1);
  // ...but not the gated ones.
  auto has = [](const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  EXPECT_FALSE(has(ids_of(rail_tools(Workspace::Develop, Tool::Star)), "star"));
  EXPECT_FALSE(has(ids_of(rail_tools(Workspace::Design, Tool::SpotHeal)), "spot_heal"));
  EXPECT_TRUE(has(ids_of(rail_tools(Workspace::Develop, Tool::MagicWand)), "magic_wand"));
  // Browse is empty whatever is active; layers is never listed.
  for (Workspace w : kWorkspaces) {
    EXPECT_TRUE(offers(w, Tool::Layers));
    EXPECT_FALSE(has(ids_of(rail_tools(w, Tool::Layers)), "layers")) << debug_name(w);
  }
  EXPECT_TRUE(rail_tools(Workspace::Browse, Tool::Crop).empty());
  EXPECT_TRUE(offers(Workspace::Browse, Tool::Hand));
  EXPECT_TRUE(has(ids_of(rail_tools(Workspace::Studio, Tool::Select)), "tools.tool_presets"));
  EXPECT_FALSE(has(ids_of(rail_tools(Workspace::Design, Tool::Select)), "tools.tool_presets"));
}

std::vector<std::string> slot_keys(const RailLayout& layout) {
  std::vector<std::string> keys;
  for (const auto& f : layout.families) {
    for (const auto& s : f.slots) keys.push_back(s.key);
  }
  return keys;
}

TEST(RailTool, DefaultRails) {
  const RailLayout browse = RailLayout::default_for(Workspace::Browse);
  EXPECT_TRUE(browse.families.empty());
  EXPECT_TRUE(browse.view.empty());

  const auto design = RailLayout::default_for(Workspace::Design);
  EXPECT_EQ(slot_keys(design), (std::vector<std::string>{"select", "crop", "pen", "fill", "gradient", "text",
                                                         "shapes", "eyedropper", "ruler"}));
  const auto studio = RailLayout::default_for(Workspace::Studio);
  EXPECT_EQ(slot_keys(studio),
            (std::vector<std::string>{"select", "select_family", "crop", "draw", "eraser", "fill", "gradient",
                                      "repair", "stamp", "warp", "red_eye", "tone", "detail", "shapes", "text",
                                      "colour", "ruler"}));
  const auto develop = RailLayout::default_for(Workspace::Develop);
  EXPECT_EQ(slot_keys(develop),
            (std::vector<std::string>{"crop", "wb", "linear", "radial", "brush_mask", "colour", "ruler"}));
  const auto retouch = RailLayout::default_for(Workspace::Retouch);
  EXPECT_EQ(slot_keys(retouch), (std::vector<std::string>{"lasso", "brush", "eraser", "repair", "stamp", "warp",
                                                          "red_eye", "tone", "detail", "colour"}));

  for (Workspace w : {Workspace::Develop, Workspace::Retouch, Workspace::Studio, Workspace::Design}) {
    const auto layout = RailLayout::default_for(w);
    auto keys = slot_keys(layout);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << debug_name(w);
    std::vector<std::string> view;
    for (const auto& slot : layout.view) {
      EXPECT_EQ(slot.family, "view");
      ASSERT_EQ(slot.members.size(), 1u);
      EXPECT_EQ(slot.key, slot.members[0].id());
      view.push_back(slot.key);
    }
    EXPECT_EQ(view, (std::vector<std::string>{"hand", "zoom", "shell.navigator", "selection.quick_mask.toggle",
                                              "shell.screen_mode", "shell.rail.customise"}));
    for (const auto& family : layout.families) {
      EXPECT_EQ(family.title_key, "r71.group." + family.name);
      for (const auto& slot : family.slots) {
        EXPECT_EQ(slot.family, family.name);
        EXPECT_FALSE(slot.pinned);
        EXPECT_EQ(slot.selected, slot.members.front());
        // Develop and Retouch show no select; no default rail shows the presets.
        EXPECT_FALSE(std::count(slot.members.begin(), slot.members.end(), RailTool(K::ToolPresets)));
        if (w == Workspace::Develop || w == Workspace::Retouch) {
          EXPECT_FALSE(std::count(slot.members.begin(), slot.members.end(), RailTool(Tool::Select)));
        }
      }
    }
  }
  const RailSlot& repair = studio.families[3].slots[0];
  EXPECT_EQ(ids_of(repair.members), (std::vector<std::string>{"spot_heal", "object_remove", "healing"}));
  EXPECT_EQ(ids_of(studio.families[4].slots[0].members),
            (std::vector<std::string>{"rect", "ellipse", "polygon", "line", "arrow", "star", "speech_bubble"}));
}

TEST(RailTool, FamiliesLeaveOutEmptySlots) {
  const RailFamily family = RailFamily::make("paint", {{"a", {}}, {"b", {Tool::Brush, Tool::Pen}}, {"c", {}}});
  ASSERT_EQ(family.slots.size(), 1u);
  EXPECT_EQ(family.slots[0].key, "b");
  EXPECT_EQ(family.slots[0].selected, RailTool(Tool::Brush));
  EXPECT_TRUE(RailFamily::make("empty", {{"a", {}}}).slots.empty());
}

TEST(RailTool, ColourSlotExtras) {
  const auto develop = RailLayout::default_for(Workspace::Develop);
  const RailSlot* colour = nullptr;
  const RailSlot* ruler = nullptr;
  for (const auto& f : develop.families) {
    for (const auto& s : f.slots) {
      if (s.key == "colour") colour = &s;
      if (s.key == "ruler") ruler = &s;
    }
  }
  ASSERT_TRUE(colour && ruler);
  EXPECT_EQ(ids_of(colour_slot_extras(Workspace::Develop, *colour)), std::vector<std::string>{"develop.wb_pick"});
  EXPECT_TRUE(colour_slot_extras(Workspace::Develop, *ruler).empty());
  EXPECT_TRUE(colour_slot_extras(Workspace::Retouch, *colour).empty());
}

TEST(RailTool, WorkspaceTextForms) {
  const std::pair<std::string_view, std::string_view> forms[] = {
      {"Browse", "browse"}, {"Develop", "develop"}, {"Retouch", "retouch"}, {"Studio", "studio"}, {"Design", "design"}};
  for (std::size_t i = 0; i < kWorkspaces.size(); ++i) {
    EXPECT_EQ(workspace_name(kWorkspaces[i]), forms[i].first);
    EXPECT_EQ(workspace_key(kWorkspaces[i]), forms[i].second);
    EXPECT_EQ(workspace_from_name(forms[i].first), kWorkspaces[i]);
    EXPECT_EQ(workspace_from_key(forms[i].second), kWorkspaces[i]);
    EXPECT_FALSE(workspace_from_name(forms[i].second));
    EXPECT_FALSE(workspace_from_key(forms[i].first));
  }
}

}  // namespace
}  // namespace orvo::ui
