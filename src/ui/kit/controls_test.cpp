#include "ui/kit/controls.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <set>

#include "ui/context.h"
#include "ui/kit/layer.h"
#include "ui/kit/style.h"
#include "ui/shared.h"
#include "ui/testing/ui_driver.h"

namespace orvo::ui::kit {
namespace {

const Palette kCarbon = Palette::for_skin(Skin::carbon);

// Runs one frame with `body` inside a window at the origin.
template <class Fn>
void in_window(testing::UiDriver& driver, Fn&& body) {
  driver.frame([&](Context& ctx) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("w");
    body(ctx);
    ImGui::End();
  });
}

// The vertex colours the window drew.
std::set<std::uint32_t> colours_drawn(testing::UiDriver& driver) {
  ImGui::SetCurrentContext(driver.imgui());
  std::set<std::uint32_t> out;
  ImGuiWindow* w = ImGui::FindWindowByName("w");
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) out.insert(v.col);
  return out;
}

TEST(KitControls, MinimumSizes) {
  testing::UiDriver driver;
  Response button, segment, icon, big;
  in_window(driver, [&](Context& ctx) {
    button = kit_button(ctx, kCarbon, ButtonVariant::Primary, "", true, 20, 20);
    segment = kit_segment_button(ctx, kCarbon, "", "", false, true, 20, 20);
    icon = kit_icon_button(ctx, kCarbon, 1, "", "icon", "", false, true, 20, 20);
    big = kit_button(ctx, kCarbon, ButtonVariant::Quiet, "big", true, 120, 40);
  });
  EXPECT_EQ(button.width(), 28);
  EXPECT_EQ(button.height(), 32);
  EXPECT_EQ(segment.width(), 28);
  EXPECT_EQ(segment.height(), 28);
  EXPECT_EQ(icon.width(), 28);
  EXPECT_EQ(icon.height(), 28);
  EXPECT_EQ(big.width(), 120);
  EXPECT_EQ(big.height(), 40);
}

TEST(KitControls, LabelsFollowTheBodySize) {
  const float cases[][2] = {{14, 13}, {12, 13}, {21, 19.5f}};
  for (const auto& [body, label] : cases) {
    testing::UiDriver driver;
    current_style(driver.context()).text_styles["body"].size = body;
    EXPECT_FLOAT_EQ(button_label_font(driver.context()).size, label) << body;
    EXPECT_FLOAT_EQ(text_role_font(TextRole::label, driver.context()).size, label) << body;
  }
}

TEST(KitControls, StateColours) {
  const Palette& p = kCarbon;
  const ButtonStates disabled = disabled_states(p);
  EXPECT_EQ(disabled.inactive, (StateColours{p[C::card], p[C::text_muted]}));
  // Disabled beats selected.
  EXPECT_EQ(icon_button_states(p, true, false), disabled);
  EXPECT_EQ(icon_button_states(p, true, true).hovered, (StateColours{p[C::selected], p[C::text]}));
  EXPECT_EQ(segment_states(p, false).inactive.fill.a, 0);
  EXPECT_EQ(segment_states(p, false).hovered, (StateColours{p[C::hover], p[C::text]}));
  const ButtonStates primary = apply_button_variant(p, ButtonVariant::Primary);
  EXPECT_EQ(primary.inactive, (StateColours{p[C::accent], p[C::on_accent]}));
  EXPECT_EQ(primary.hovered.text, p.text_on(p[C::accent_hover]));
  EXPECT_EQ(apply_button_variant(p, ButtonVariant::Secondary).pressed,
            (StateColours{p[C::control_pressed], p[C::text]}));
  EXPECT_EQ(apply_button_variant(p, static_cast<ButtonVariant>(7)),
            apply_button_variant(p, ButtonVariant::Quiet));
}

TEST(KitControls, ADisabledSelectedIconButtonKeepsItsMarker) {
  testing::UiDriver driver;
  in_window(driver, [&](Context& ctx) {
    kit_icon_button(ctx, kCarbon, 3, "", "Zoom", "", true, false, 36, 36);
  });
  const auto colours = colours_drawn(driver);
  EXPECT_TRUE(colours.count(kCarbon[C::card].u32()));
  EXPECT_TRUE(colours.count(kCarbon[C::marker].u32()));
  EXPECT_FALSE(colours.count(kCarbon[C::selected].u32()));
}

TEST(KitControls, DisabledControlsDoNotClick) {
  testing::UiDriver driver;
  bool clicked = false;
  auto body = [&](Context& ctx) {
    clicked |= kit_button(ctx, kCarbon, ButtonVariant::Primary, "Go", false, 100, 40).clicked;
  };
  in_window(driver, body);
  driver.queue_click(60, 40);
  driver.queue({60, 40, false, {}, {}});
  for (int i = 0; i < 3; ++i) in_window(driver, body);
  EXPECT_FALSE(clicked);
}

TEST(KitControls, StyledTextKeepsItsLines) {
  struct Case {
    const char* text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"one\r\ntwo", {"one", "two"}}, {"one\ntwo\n", {"one", "two"}}, {"a\n\nb", {"a", "", "b"}},
      {"", {""}},                     {"a\rb", {"a\rb"}},             {"\r\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
  testing::UiDriver driver;
  const StyledText t = styled_text(TextRole::caption, driver.context(), "one\r\ntwo");
  EXPECT_EQ(t.text, "one\r\ntwo");
  EXPECT_EQ(t.line_height, 16);
  EXPECT_EQ(t.font.size, 12);
  current_style(driver.context()).text_styles["body"].size = 28;
  EXPECT_EQ(styled_text(TextRole::display, driver.context(), "x").line_height, 80);
}

TEST(KitControls, TileGrid) {
  struct Case {
    std::size_t count, columns;
    float height;
    std::vector<int> rows;  // row of each tile
  };
  const Case cases[] = {
      {5, 3, 62, {0, 0, 0, 1, 1}},
      {3, 0, 96, {0, 1, 2}},  // no columns behaves as one
      {0, 4, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count * 10 + c.columns);
    testing::UiDriver driver;
    std::vector<AccessNode> nodes;
    float top = 0, bottom = 0;
    in_window(driver, [&](Context& ctx) {
      set_access_sink(ctx, &nodes);
      top = ImGui::GetCursorScreenPos().y;
      kit_tile_grid(ctx, kCarbon, {"a", "b", "c", "d", "e"}, c.count, c.columns);
      bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
    });
    EXPECT_FLOAT_EQ(bottom - top, c.height);
    ASSERT_EQ(nodes.size(), c.rows.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_FLOAT_EQ(nodes[i].min_y - top, c.rows[i] * 34.0f) << i;
      EXPECT_FLOAT_EQ(nodes[i].max_y - nodes[i].min_y, 28) << i;
    }
  }
}

TEST(KitControls, TileGridAndIconRowReportTheClickedItem) {
  testing::UiDriver driver;
  std::vector<AccessNode> nodes;
  std::optional<std::size_t> tile;
  std::uint64_t icon = 99;
  auto body = [&](Context& ctx) {
    nodes.clear();
    set_access_sink(ctx, &nodes);
    tile = kit_tile_grid(ctx, kCarbon, {"a", "b", "c", "d"}, 4, 2);
    icon = kit_icon_row(ctx, kCarbon,
                        {{"x", "Crop", 11, true, false}, {"y", "Hand", 12, true, true},
                         {"z", "Zoom", 13, false, false}},
                        28, 28);
  };
  in_window(driver, body);
  EXPECT_FALSE(tile);
  EXPECT_EQ(icon, 0u);
  auto click = [&](const char* label) {
    for (const auto& n : nodes) {
      if (n.label == label) {
        driver.queue({n.center_x(), n.center_y(), false, {}, {}});
        driver.queue_click(n.center_x(), n.center_y());
      }
    }
    std::optional<std::size_t> t;
    std::uint64_t i = 0;
    driver.run([&](Context& ctx) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("w");
      body(ctx);
      if (tile) t = tile;
      if (icon) i = icon;
      ImGui::End();
    });
    return std::pair{t, i};
  };
  EXPECT_EQ(click("d").first, 3u);
  EXPECT_EQ(click("Hand").second, 12u);
  EXPECT_EQ(click("Zoom").second, 0u);  // disabled
}

// The tooltip window ImGui shows this frame, if any.
bool tooltip_shown(testing::UiDriver& driver) {
  ImGui::SetCurrentContext(driver.imgui());
  ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
  return w && w->Active;
}

TEST(KitControls, AFocusedSegmentShowsItsHoverTextWithoutThePointer) {
  for (bool popup : {false, true}) {
    SCOPED_TRACE(popup ? "popup open" : "no popup");
    testing::UiDriver driver;
    Id id = 0;
    bool shown = false;
    auto body = [&](Context& ctx) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("w");
      id = kit_segment_button(ctx, kCarbon, "Fit", "Fit the image to the view", false, true).id;
      if (popup) {
        if (!ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu")) {
          ImGui::TextUnformatted("item");
          ImGui::EndPopup();
        }
      }
      ImGui::End();
    };
    driver.frame(body);
    focus::request(driver.context(), id);
    driver.frame(body);
    driver.frame([&](Context& ctx) {
      body(ctx);
      shown = tooltip_shown(driver);
    });
    EXPECT_EQ(shown, !popup);
  }
}

TEST(KitControls, FocusRingPaintsTwoOutlinesOnlyWhenFocused) {
  testing::UiDriver driver;
  Response r;
  in_window(driver, [&](Context& ctx) {
    r = kit_button(ctx, kCarbon, ButtonVariant::Quiet, "Quiet", true);
    Response focused = r;
    focused.focused = true;
    focused.min = ImVec2(300, 300);
    focused.max = ImVec2(340, 332);
    paint_focus_ring(kCarbon, focused);
  });
  EXPECT_FALSE(r.focused);
  const auto colours = colours_drawn(driver);
  EXPECT_TRUE(colours.count(kCarbon[C::focus_outline].u32()));
  EXPECT_TRUE(colours.count(kCarbon[C::focus_gap].u32()));
  // Disabled: nothing, even with the focus flag.
  Response disabled = r;
  disabled.focused = true;
  disabled.enabled = false;
  EXPECT_FALSE(holds_keyboard_focus(disabled));
}

}  // namespace
}  // namespace orvo::ui::kit
