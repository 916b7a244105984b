#include "ui/adjust/row.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "app_core/i18n/i18n.h"
#include "ui/context.h"
#include "ui/kit/layer.h"
#include "ui/shared.h"
#include "ui/testing/ui_driver.h"

namespace orvo::ui::adjust {
namespace {

using testing::FrameInput;
using K = FieldKind;

FrameInput at(float x, float y, bool down = false) { return {x, y, down, {}, {}}; }
FrameInput keys(std::vector<int> k) { return {-1, -1, false, std::move(k), {}}; }
FrameInput typed(std::string chars) { return {-1, -1, false, {}, std::move(chars)}; }

// A panel of rows in a window; each frame's events and accessible nodes.
struct Panel {
  testing::UiDriver driver;
  RenderContractParams params;
  std::vector<Field> fields;
  AdjustRowGate gate;
  float width = 360;
  std::vector<AdjustRowEvent> events;  // of the last frame
  std::vector<AdjustRowEvent> all;     // since the last clear
  std::vector<AccessNode> nodes;
  bool apply_edits = true;  // the caller keeps the edited record, as the develop panel does
  bool follow_gate = false;  // the gate follows the events, as the develop module's does

  explicit Panel(std::vector<Field> f) : fields(std::move(f)) { i18n::set_language(i18n::Language::English); }

  void body(Context& ctx) {
    nodes.clear();
    events.clear();
    kit::set_access_sink(ctx, &nodes);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width + 16, 700));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    for (const Field& f : fields) kit_adjust_param_row(ctx, params, f, gate, events);
    ImGui::End();
    for (auto& e : events) {
      auto* edit = std::get_if<AdjustRowEdit>(&e);
      if (edit && apply_edits) params = edit->params;
      if (follow_gate) {
        gate = edit && !edit->final ? AdjustRowGate{0, edit->row_id, false} : AdjustRowGate{};
      }
      all.push_back(e);
    }
  }
  std::function<void(Context&)> fn() {
    return [this](Context& ctx) { body(ctx); };
  }
  void frame() { driver.frame(fn()); }
  void run() { driver.run(fn()); }
  const AccessNode* node(std::string_view role, std::size_t nth = 0) const {
    for (const auto& n : nodes) {
      if (n.role == role && nth-- == 0) return &n;
    }
    return nullptr;
  }
  // The x of a slider's track position t (0..1).
  static float track_x(const AccessNode& slider, double t) {
    return static_cast<float>(slider.min_x + 7 + t * (slider.max_x - slider.min_x - 14));
  }
  std::vector<const AdjustRowEdit*> edits() const {
    std::vector<const AdjustRowEdit*> out;
    for (const auto& e : all) {
      if (auto* edit = std::get_if<AdjustRowEdit>(&e)) out.push_back(edit);
    }
    return out;
  }
};

TEST(AdjustRow, DragGivesLiveEditsThenAFinalOne) {
  Panel panel({K::Exposure});
  panel.frame();
  const AccessNode slider = *panel.node("slider");
  const float y = slider.center_y();
  panel.driver.queue(at(Panel::track_x(slider, 0.5), y));
  panel.driver.queue(at(Panel::track_x(slider, 0.5), y, true));
  panel.driver.queue(at(Panel::track_x(slider, 0.6), y, true));
  panel.driver.queue(at(Panel::track_x(slider, 0.7), y, true));
  panel.driver.queue(at(Panel::track_x(slider, 0.8), y, false));  // a last move with the release
  panel.run();
  const auto edits = panel.edits();
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_FLOAT_EQ(edits[0]->params.exposure_ev, 0.6f);  // the press at the centre changes nothing
  EXPECT_FALSE(edits[0]->final);
  EXPECT_FLOAT_EQ(edits[1]->params.exposure_ev, 1.2f);
  EXPECT_FALSE(edits[1]->final);
  EXPECT_FLOAT_EQ(edits[2]->params.exposure_ev, 1.8f);
  EXPECT_TRUE(edits[2]->final);
  for (const auto* e : edits) {
    EXPECT_EQ(e->row_id, row_id(K::Exposure));
    EXPECT_EQ(e->owner_id, edits[0]->owner_id);  // one owner for the whole drag
    EXPECT_NE(e->owner_id, 0u);
  }
  EXPECT_EQ(panel.all.size(), 3u);
}

TEST(AdjustRow, AReleaseWithoutAMoveEndsTheOwnersGesture) {
  const struct {
    bool owner;
    std::size_t ends;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    Panel panel({K::Contrast});
    panel.gate = {0, c.owner ? row_id(K::Contrast) : 0, true};
    panel.frame();
    const AccessNode slider = *panel.node("slider");
    const float x = Panel::track_x(slider, 0.5), y = slider.center_y();
    panel.driver.queue(at(x, y));
    panel.driver.queue(at(x, y, true));
    panel.driver.queue(at(x, y, true));
    panel.driver.queue(at(x, y, false));
    panel.run();
    EXPECT_TRUE(panel.edits().empty());
    std::size_t ends = 0;
    for (const auto& e : panel.all) {
      if (auto* end = std::get_if<AdjustRowGestureEnd>(&e)) {
        ++ends;
        EXPECT_EQ(end->row_id, row_id(K::Contrast));
      }
    }
    EXPECT_EQ(ends, c.ends) << c.owner;
  }
}

TEST(AdjustRow, DoubleClickOnGammaResetsItInOneFinalEdit) {
  Panel panel({K::Gamma});
  panel.params.levels.in_gamma = 2.2f;
  panel.apply_edits = false;
  panel.frame();
  const AccessNode slider = *panel.node("slider");
  const float x = Panel::track_x(slider, 0.9), y = slider.center_y();
  panel.driver.queue(at(x, y));
  panel.driver.queue_click(x, y);
  panel.driver.queue(at(x, y, true));  // the second press: a double-click
  panel.run();
  ASSERT_FALSE(panel.events.empty());
  const auto* edit = std::get_if<AdjustRowEdit>(&panel.events.back());
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->params.levels.in_gamma, 1.0f);
  EXPECT_TRUE(edit->final);
}

TEST(AdjustRow, TypingIntoTheLutStrengthFieldEditsInPercent) {
  Panel panel({K::LutStrength});
  panel.frame();
  const AccessNode field = *panel.node("field");
  EXPECT_EQ(field.value, "100%");
  const float x = field.center_x(), y = field.center_y();
  panel.driver.queue(at(x, y));
  panel.driver.queue_click(x, y);
  panel.driver.queue_click(x, y);
  panel.driver.queue(at(x, y));
  panel.driver.queue(at(x, y));
  panel.driver.queue(typed("40"));
  panel.driver.queue(keys({ImGuiKey_Enter}));
  panel.driver.queue(keys({}));
  panel.run();
  const auto edits = panel.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FLOAT_EQ(edits[0]->params.lut_strength, 0.4f);
  EXPECT_TRUE(edits[0]->final);
  EXPECT_EQ(panel.node("field")->value, "40%");
}

TEST(AdjustRow, TheGateDisablesOtherRows) {
  const struct {
    AdjustRowGate gate;
    bool reacts;
  } cases[] = {
      {{0, 12345, false}, false},                  // another row owns the gesture
      {{0, row_id(K::Sharpen), false}, true},      // this row owns it
      {{1, 0, true}, true},                        // open
      {{1, row_id(K::Sharpen), false}, false},     // no row owns it, and closed
  };
  for (const auto& c : cases) {
    Panel panel({K::Sharpen});
    panel.gate = c.gate;
    panel.frame();
    const AccessNode slider = *panel.node("slider");
    EXPECT_EQ(slider.enabled, c.reacts);
    const AccessNode field = *panel.node("field");
    const float x = Panel::track_x(slider, 0.75), y = slider.center_y();
    panel.driver.queue(at(x, y));
    panel.driver.queue_click(x, y);
    panel.driver.queue(at(field.center_x(), field.center_y()));
    panel.driver.queue_click(field.center_x(), field.center_y());
    panel.driver.queue_click(field.center_x(), field.center_y());
    panel.driver.queue(at(field.center_x(), field.center_y()));
    panel.driver.queue(at(field.center_x(), field.center_y()));
    panel.run();
    EXPECT_EQ(!panel.edits().empty(), c.reacts);
    EXPECT_EQ(panel.params.develop.sharpen, c.reacts ? 75 : 0);
    // The value field's editor holds the keyboard only where the row reacts.
    ImGui::SetCurrentContext(panel.driver.imgui());
    EXPECT_EQ(ImGui::GetActiveID() != 0, c.reacts);
  }
}

TEST(AdjustRow, ANarrowPanelStacksTheLabel) {
  // 72 + 8 + 104 = 184 at text scale 1.
  const struct {
    float width;
    bool stacked;
  } cases[] = {{183, true}, {120, true}, {184, false}, {360, false}};
  for (const auto& c : cases) {
    Panel panel({K::Clarity});
    panel.width = c.width;
    panel.frame();
    const AccessNode* field = panel.node("field");
    const AccessNode* slider = panel.node("slider");
    ASSERT_TRUE(field && slider);
    const float left = slider->min_x;
    if (c.stacked) {
      EXPECT_EQ(field->min_x, left) << c.width;
      EXPECT_FLOAT_EQ(field->max_x - field->min_x, c.width);
    } else {
      EXPECT_FLOAT_EQ(field->min_x, left + c.width - 72) << c.width;
      EXPECT_FLOAT_EQ(field->max_x, left + c.width);
    }
    EXPECT_EQ(field->max_y - field->min_y, 28);
    // The slider sits 4 below the value field in both layouts.
    EXPECT_GE(slider->min_y, field->max_y + 4);
  }
}

TEST(AdjustRow, FocusRequestsGoToTheirRow) {
  const Field red_hue = Field::hsl(0, HslComponent::Hue);
  const Field green_hue = Field::hsl(3, HslComponent::Hue);
  const Field green_sat = Field::hsl(3, HslComponent::Saturation);
  const struct {
    const char* name;
    std::function<void(Context&)> request;
    std::optional<Field> taker;
  } cases[] = {
      {"label key: the first Hue row", [](Context& ctx) { request_row_focus(ctx, std::string("hsl.hue")); }, red_hue},
      {"field: only its exact row", [&](Context& ctx) { request_row_focus(ctx, green_hue); }, green_hue},
      {"field of a row not drawn", [](Context& ctx) { request_row_focus(ctx, Field::hsl(6, HslComponent::Hue)); },
       std::nullopt},
      {"label key of no row", [](Context& ctx) { request_row_focus(ctx, std::string("hsl.Hue")); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Panel panel({green_sat, red_hue, green_hue});
    panel.follow_gate = true;
    panel.frame();
    c.request(panel.driver.context());
    panel.frame();
    panel.frame();
    panel.driver.queue(keys({ImGuiKey_RightArrow}));
    panel.driver.queue(keys({}));
    panel.run();
    const auto edits = panel.edits();
    if (!c.taker) {
      EXPECT_TRUE(edits.empty());
      continue;
    }
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.front()->row_id, row_id(*c.taker));
    EXPECT_EQ(c.taker->read(panel.params), 1);
    EXPECT_FALSE(edits.back()->final);
    // The key came up: the gesture of the row that now owns it ends.
    ASSERT_TRUE(std::holds_alternative<AdjustRowGestureEnd>(panel.all.back()));
    EXPECT_EQ(std::get<AdjustRowGestureEnd>(panel.all.back()).row_id, row_id(*c.taker));
    EXPECT_TRUE(panel.gate.open);
  }
}

TEST(AdjustRow, HoverTexts) {
  register_adjust_texts();
  EXPECT_EQ(i18n::translate_in(i18n::Language::English, "develop.distortionGeometryUnsupported"),
            "Lens distortion cannot be combined with crop, rotate or flip. Reset the geometry or set "
            "distortion to 0 to render and export.");
  const struct {
    Field field;
    bool tooltip;
    const char* slider_label;
  } cases[] = {
      {K::Distortion, true, "Lens Distortion"},
      {K::Vignette, false, "Vignette"},
      {K::LutStrength, true, "Strength"},
      {Field::hsl(2, HslComponent::Luminance), true, "Yellow \u00b7 Luminance"},
  };
  for (const auto& c : cases) {
    Panel panel({c.field});
    panel.frame();
    request_row_focus(panel.driver.context(), c.field);
    panel.frame();
    panel.frame();
    panel.frame();
    ImGui::SetCurrentContext(panel.driver.imgui());
    bool tooltip = false;
    for (ImGuiWindow* w : GImGui->Windows) {
      tooltip |= (w->Flags & ImGuiWindowFlags_Tooltip) && w->Active;
    }
    EXPECT_EQ(tooltip, c.tooltip) << c.slider_label;
    EXPECT_EQ(panel.node("slider")->label, c.slider_label);
  }
}

TEST(AdjustRow, AnEditOfALightingRowCarriesTheBlockDefaults) {
  Panel panel({K::LightingRelief});
  panel.apply_edits = false;
  panel.frame();
  request_row_focus(panel.driver.context(), std::string("lighting.relief"));
  panel.frame();
  panel.frame();
  panel.driver.queue(keys({ImGuiKey_RightArrow}));
  panel.frame();
  const auto edits = panel.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_FALSE(edits[0]->final);
  engine::render_contract::LightingParams want;
  want.relief = 0.51f;
  ASSERT_TRUE(edits[0]->params.lighting);
  EXPECT_EQ(*edits[0]->params.lighting, want);
  EXPECT_FALSE(panel.params.lighting);  // the caller's record is untouched
}

}  // namespace
}  // namespace orvo::ui::adjust
