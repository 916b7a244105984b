#include "ui/kit/numeric.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ui/context.h"
#include "ui/kit/layer.h"
#include "ui/shared.h"
#include "ui/testing/ui_driver.h"

namespace orvo::ui::kit {
namespace {

using testing::FrameInput;

const Palette kCarbon = Palette::for_skin(Skin::carbon);
// An accent that no palette colour uses, to find the slider's fill.
constexpr Colour kAccent = Colour::rgb(0x12ab34);

template <class Fn>
auto in_window(Fn&& body) {
  return [body = std::forward<Fn>(body)](Context& ctx) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    body(ctx);
    ImGui::End();
  };
}

FrameInput at(float x, float y, bool down = false) { return {x, y, down, {}, {}}; }
FrameInput keys(std::vector<int> k) { return {-1, -1, false, std::move(k), {}}; }
FrameInput typed(std::string chars) { return {-1, -1, false, {}, std::move(chars)}; }

// ---- formatters, the input filter and the focus ring ----------------------------

TEST(KitNumeric, FormattersAndInputFilter) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string got, want;
  };
  const Case texts[] = {
      {format_signed_whole(0), "0"},
      {format_signed_whole(0.6f), "+1"},
      {format_signed_whole(-2.5f), "-3"},  // halves away from zero
      {format_signed_whole(2.5f), "+3"},
      {format_signed_whole(-0.4f), "0"},
      {format_signed_whole(1e20f), "+2147483647"},  // saturates
      {format_signed_whole(-1e20f), "-2147483648"},
      {format_signed_whole(inf), "0"},
      {format_signed_degrees(44.5f), "+45\u00b0"},
      {format_signed_degrees(-3), "-3\u00b0"},
      {format_percent(nan), "0%"},
      {format_percent(0.755f), "76%"},
      {format_percent(0.5f), "50%"},
      {format_percent(-0.005f), "-1%"},
      {format_pixels(12.04f), "12 px"},
      {format_pixels(12.3f), "12.3 px"},
      {format_pixels(11.96f), "12 px"},
      {format_pixels(nan), "0 px"},
      {format_fixed(-1.26f, 1), "-1.3"},  // correctly rounded from the float's own value
      {format_fixed(0.125f, 2), "0.12"},  // an exact half rounds to even
      {format_fixed(2, 0), "2"},
      {format_fixed(nan, 2), "NaN"},
      {shortest_text(0.75f), "0.75"},
      {shortest_text(255), "255"},
  };
  for (const auto& c : texts) EXPECT_EQ(c.got, c.want);

  struct Parse {
    const char* text;
    std::optional<double> want;
  };
  const Parse parses[] = {
      {"--5", std::nullopt}, {"+3.5%", 3.5},       {"1e5", 15},          {"1,5", 15},
      {" 7 ", 7},            {"12.5", 12.5},       {"-", std::nullopt},  {"abc", std::nullopt},
      {"", std::nullopt},    {"+-5", std::nullopt}, {"++5", std::nullopt}, {"-0.25 EV", -0.25},
      {".5", 0.5},           {"1.2.3", std::nullopt}, {"40px", 40},
  };
  for (const auto& c : parses) EXPECT_EQ(numeric_input_filter(c.text), c.want) << c.text;
  EXPECT_FALSE(numeric_input_filter("1" + std::string(400, '0')));  // beyond a double

  struct Probe {
    bool got, want;
  };
  const Probe probes[] = {
      {percent_probe_percent(1), true},    {percent_probe_percent(0), false},
      {percent_probe_percent(2.5f), true}, {percent_probe_pixels(1), false},
      {percent_probe_pixels(100), false},
      {percent_probe([](float) { return std::string("7%"); }, 1), false},  // not 100 x max
  };
  for (std::size_t i = 0; i < std::size(probes); ++i) EXPECT_EQ(probes[i].got, probes[i].want) << i;
}

TEST(KitNumeric, FocusRingLeavesAScrollAreaThatCutsTheWidget) {
  testing::UiDriver driver;
  Id id = 0;
  ImRect child_clip, ring_clip;
  ImGuiWindow* child = nullptr;
  bool ring_found = false, scroll_to_top = false;
  auto body = in_window([&](Context& ctx) {
    ImGui::BeginChild("scroll", ImVec2(300, 80));
    if (scroll_to_top) ImGui::SetScrollY(0);
    ImGui::Dummy(ImVec2(10, 60));
    const Response r = kit_button(ctx, kCarbon, ButtonVariant::Secondary, "Half out", true, 120, 40);
    id = r.id;
    ImGui::Dummy(ImVec2(10, 200));
    child_clip = ImGui::GetCurrentWindow()->ClipRect;
    child = ImGui::GetCurrentWindow();
    ImGui::EndChild();
  });
  driver.frame(body);
  focus::request(driver.context(), id);
  driver.frame(body);
  // Focusing scrolled it into view; scroll back so that it is cut again.
  scroll_to_top = true;
  driver.frame(body);
  driver.frame([&](Context& ctx) {
    body(ctx);
    for (const ImDrawCmd& cmd : child->DrawList->CmdBuffer) {
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawList& dl = *child->DrawList;
        const ImDrawVert& v = dl.VtxBuffer[dl.IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
        if (v.col == kCarbon[C::focus_outline].u32()) {
          ring_found = true;
          ring_clip = ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
        }
      }
    }
  });
  ASSERT_TRUE(ring_found);
  // The ring is clipped to more than the scroll area: down to the widget's
  // own bottom edge plus the ring.
  EXPECT_GT(ring_clip.Max.y, child_clip.Max.y);
}

TEST(KitNumeric, FocusRingOfAWidgetScrolledWhollyOutIsNotDrawn) {
  testing::UiDriver driver;
  bool drawn = false;
  driver.frame(in_window([&](Context&) {
    ImGui::BeginChild("scroll", ImVec2(300, 80));
    Response r;
    r.focused = true;
    r.min = ImVec2(10, 400);
    r.max = ImVec2(60, 430);
    const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    paint_focus_ring(kCarbon, r);
    drawn = ImGui::GetWindowDrawList()->VtxBuffer.Size != before;
    ImGui::EndChild();
  }));
  EXPECT_FALSE(drawn);
}

// ---- slider -----------------------------------------------------------------------

struct SliderRig {
  testing::UiDriver driver;
  float value = 0, min = 0, max = 100, anchor = 0;
  double step = 1;
  SliderResponse last;
  std::function<void(Context&)> body = in_window([this](Context& ctx) {
    last = kit_slider(ctx, kCarbon, "Amount", value, min, max, anchor, step, kAccent);
  });
  void frame() { driver.frame(body); }
  void run() { driver.run(body); }
  float track_x(double t) const {
    return static_cast<float>(last.min.x + 7 + t * (last.width() - 14));
  }
  void focus() {
    frame();
    focus::request(driver.context(), last.id);
    frame();
    ASSERT_TRUE(last.focused);
  }
  // The x extent of the accent vertices away from the handle.
  std::optional<std::pair<float, float>> fill_extent() {
    ImGui::SetCurrentContext(driver.imgui());
    ImGuiWindow* w = ImGui::FindWindowByName("w");
    const float handle = track_x(max > min ? (value - min) / (max - min) : 0);
    std::optional<std::pair<float, float>> out;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
      if (v.col != kAccent.u32() || std::fabs(v.pos.x - handle) <= 7.5f) continue;
      if (!out) out = {v.pos.x, v.pos.x};
      out->first = std::min(out->first, v.pos.x);
      out->second = std::max(out->second, v.pos.x);
    }
    return out;
  }
};

TEST(KitSlider, PointerSnapsToTheStep) {
  SliderRig rig;
  rig.frame();
  const float x = rig.track_x(0.374), y = (rig.last.min.y + rig.last.max.y) / 2;
  rig.driver.queue(at(x, y));
  rig.driver.queue(at(x, y, true));
  rig.run();
  EXPECT_EQ(rig.value, 37);
  EXPECT_TRUE(rig.last.changed);
  EXPECT_TRUE(rig.last.dragging);
  rig.driver.queue(at(rig.track_x(0.9), y, true));
  rig.frame();
  EXPECT_EQ(rig.value, 90);
  rig.driver.queue(at(rig.track_x(1.5), y, false));  // released past the end
  rig.frame();
  EXPECT_EQ(rig.value, 100);
  EXPECT_TRUE(rig.last.drag_stopped);
  EXPECT_TRUE(rig.last.changed);
}

TEST(KitSlider, Keyboard) {
  struct Case {
    const char* name;
    float min, max, start;
    double step;
    std::vector<int> keys;
    float want;
  };
  const Case cases[] = {
      {"page up clamps", 0, 100, 95, 1, {ImGuiKey_PageUp}, 100},
      {"page down", 0, 100, 95, 1, {ImGuiKey_PageDown}, 85},
      {"end wins over home", 0, 100, 40, 1, {ImGuiKey_End, ImGuiKey_Home}, 100},
      {"home", 0, 100, 40, 1, {ImGuiKey_Home, ImGuiKey_RightArrow}, 0},
      {"continuous unit is a hundredth", -1, 1, 0, 0, {ImGuiKey_RightArrow}, 0.02f},
      {"left and up cancel", -1, 1, 0.5f, 0, {ImGuiKey_LeftArrow, ImGuiKey_UpArrow}, 0.5f},
      {"down snaps to the step", 0, 10, 3.3f, 0.5, {ImGuiKey_DownArrow}, 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SliderRig rig;
    rig.min = c.min;
    rig.max = c.max;
    rig.value = c.start;
    rig.step = c.step;
    rig.focus();
    rig.driver.queue(keys(c.keys));
    rig.frame();
    EXPECT_FLOAT_EQ(rig.value, c.want);
    rig.driver.queue(keys({}));
    rig.frame();
    EXPECT_TRUE(rig.last.key_released);
  }
}

TEST(KitSlider, KeysItTakesAreGoneForLaterHandlers) {
  SliderRig rig;
  rig.value = 50;
  bool seen_after = true;
  rig.body = in_window([&](Context& ctx) {
    rig.last = kit_slider(ctx, kCarbon, "Amount", rig.value, 0, 100, 0, 1, kAccent);
    seen_after = key_pressed(key_index(ImGuiKey_RightArrow));
  });
  rig.focus();
  rig.driver.queue(keys({ImGuiKey_RightArrow}));
  rig.frame();
  EXPECT_EQ(rig.value, 51);
  EXPECT_FALSE(seen_after);
  // Unfocused, it leaves them alone.
  focus::clear(rig.driver.context());
  rig.driver.queue(keys({}));
  rig.frame();
  rig.driver.queue(keys({ImGuiKey_RightArrow}));
  rig.frame();
  EXPECT_EQ(rig.value, 51);
  EXPECT_TRUE(seen_after);
}

TEST(KitSlider, ChangeFlagNeedsMoreThanTheFloatEpsilon) {
  const struct {
    double step;
    bool changed;
  } cases[] = {{1e-7, false}, {1.1920929e-7, false}, {2e-7, true}};
  for (const auto& c : cases) {
    SliderRig rig;
    rig.max = 1;
    rig.step = c.step;
    rig.focus();
    rig.driver.queue(keys({ImGuiKey_RightArrow}));
    rig.frame();
    EXPECT_GT(rig.value, 0) << c.step;
    EXPECT_EQ(rig.last.changed, c.changed) << c.step;
  }
}

TEST(KitSlider, DoubleClickGoesToTheAnchorAndHidesTheSpan) {
  SliderRig rig;
  rig.min = 0;
  rig.max = 1;
  rig.step = 0;
  rig.frame();
  const float x = rig.track_x(0.7), y = (rig.last.min.y + rig.last.max.y) / 2;
  rig.driver.queue(at(x, y));
  rig.driver.queue_click(x, y);
  rig.run();
  EXPECT_NEAR(rig.value, 0.7, 1e-6);
  auto span = rig.fill_extent();
  ASSERT_TRUE(span);
  EXPECT_NEAR(span->first, rig.track_x(0), 1);
  rig.driver.queue(at(x, y, true));
  rig.frame();
  EXPECT_TRUE(rig.last.double_clicked);
  EXPECT_EQ(rig.value, 0);
  rig.driver.queue(at(x, y, false));  // the release does not move it back
  rig.frame();
  EXPECT_EQ(rig.value, 0);
  EXPECT_FALSE(rig.fill_extent());
}

TEST(KitSlider, AnchorOutsideTheRangeStartsAtTheNearestEnd) {
  const struct {
    float anchor;
    bool from_right;
  } cases[] = {{5, true}, {-5, false}};
  for (const auto& c : cases) {
    SliderRig rig;
    rig.min = -1;
    rig.max = 1;
    rig.value = 0;
    rig.step = 0;
    rig.anchor = c.anchor;
    rig.frame();
    const auto span = rig.fill_extent();
    ASSERT_TRUE(span);
    if (c.from_right) {
      EXPECT_NEAR(span->second, rig.track_x(1), 1);
    } else {
      EXPECT_NEAR(span->first, rig.track_x(0), 1);
    }
  }
}

TEST(KitSlider, DisabledIgnoresPointerAndReportsItself) {
  SliderRig rig;
  rig.value = 10;
  std::vector<AccessNode> nodes;
  rig.body = in_window([&](Context& ctx) {
    nodes.clear();
    set_access_sink(ctx, &nodes);
    ImGui::BeginDisabled(true);
    rig.last = kit_slider(ctx, kCarbon, "Amount", rig.value, 0, 100, 0, 1, kAccent);
    ImGui::EndDisabled();
  });
  rig.frame();
  const float x = rig.track_x(0.8), y = (rig.last.min.y + rig.last.max.y) / 2;
  rig.driver.queue(at(x, y));
  rig.driver.queue_click(x, y);
  rig.run();
  EXPECT_EQ(rig.value, 10);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].role, "slider");
  EXPECT_EQ(nodes[0].label, "Amount");
  EXPECT_EQ(nodes[0].value, "10");
  EXPECT_FALSE(nodes[0].enabled);
}

// ---- value field -----------------------------------------------------------------

struct FieldRig {
  testing::UiDriver driver;
  float value = 0, min = 0, max = 255;
  Formatter formatter = [](float x) { return format_fixed(x, 1); };
  bool disabled = false;
  bool double_clicked = false;  // seen in any frame
  FieldResponse last;
  std::vector<AccessNode> nodes;
  const Id id = hash_id("test.field");
  std::function<void(Context&)> body = in_window([this](Context& ctx) {
    nodes.clear();
    set_access_sink(ctx, &nodes);
    ImGui::BeginDisabled(disabled);
    last = kit_numeric_field(ctx, id, formatter, value, 90, min, max, 1, kCarbon, "Level");
    double_clicked |= last.double_clicked;
    ImGui::EndDisabled();
  });
  void frame() { driver.frame(body); }
  std::string shown() const { return nodes.empty() ? std::string() : nodes.back().value; }
  bool editing() { return numeric_field_editing(driver.context(), id); }
  // A double-click on the field, then frames for the editor to take the keyboard.
  void double_click() {
    frame();
    const float x = (last.min.x + last.max.x) / 2, y = (last.min.y + last.max.y) / 2;
    driver.queue(at(x, y));
    driver.queue_click(x, y);
    driver.queue_click(x, y);
    driver.queue(at(x, y));
    driver.queue(at(x, y));
    driver.run(body);
  }
  // Types `text` and presses Enter (or another key); gives whether a change was reported.
  bool type(const std::string& text, int key = ImGuiKey_Enter) {
    driver.queue(typed(text));
    driver.queue(keys({key}));
    bool changed = false;
    for (int i = 0; i < 6; ++i) {
      frame();
      changed |= last.changed;
      if (!editing()) break;
    }
    return changed;
  }
};

TEST(KitValueField, PercentFieldEditsInPercent) {
  const struct {
    const char* typed;
    float want;
  } cases[] = {{"75", 0.75f}, {"150", 1.0f}, {"-20", 0.0f}};
  for (const auto& c : cases) {
    FieldRig rig;
    rig.formatter = format_percent;
    rig.max = 1;
    rig.value = 0.5f;
    rig.frame();
    EXPECT_EQ(rig.shown(), "50%");
    rig.double_click();
    ASSERT_TRUE(rig.editing());
    EXPECT_TRUE(rig.double_clicked);
    EXPECT_EQ(rig.shown(), "50%");  // the edit buffer
    EXPECT_TRUE(rig.type(c.typed));
    EXPECT_FALSE(rig.editing());
    EXPECT_FLOAT_EQ(rig.value, c.want) << c.typed;
  }
}

TEST(KitValueField, PlainFieldClampsAndReadsWhatItCan) {
  const struct {
    const char* typed;
    float want;
    bool changed;
  } cases[] = {{"300", 255, true}, {"12.5", 12.5f, true}, {" 7 ", 7, true}, {"abc", 100, false},
               {"-", 100, false},  {"100", 100, false}};
  for (const auto& c : cases) {
    FieldRig rig;
    rig.value = 100;
    rig.double_click();
    ASSERT_TRUE(rig.editing());
    EXPECT_EQ(rig.shown(), "100");
    EXPECT_EQ(rig.type(c.typed), c.changed) << c.typed;
    EXPECT_FALSE(rig.editing()) << c.typed;
    rig.frame();
    EXPECT_EQ(rig.value, c.want) << c.typed;
    EXPECT_EQ(rig.shown(), format_fixed(c.want, 1));
  }
}

TEST(KitValueField, TabEndsTheEditAndCommits) {
  FieldRig rig;
  rig.value = 40;
  rig.double_click();
  ASSERT_TRUE(rig.editing());
  EXPECT_TRUE(rig.type("9", ImGuiKey_Tab));
  EXPECT_FALSE(rig.editing());
  EXPECT_EQ(rig.value, 9);
}

TEST(KitValueField, AClickElsewhereCommits) {
  FieldRig rig;
  rig.value = 40;
  rig.double_click();
  ASSERT_TRUE(rig.editing());
  rig.driver.queue(typed("12"));
  rig.driver.queue(at(300, 250));
  rig.driver.queue_click(300, 250);
  rig.driver.queue(at(300, 250));
  rig.driver.run(rig.body);
  EXPECT_FALSE(rig.editing());
  EXPECT_EQ(rig.value, 12);
}

TEST(KitValueField, EscapeCancels) {
  FieldRig rig;
  rig.value = 40;
  rig.double_click();
  ASSERT_TRUE(rig.editing());
  EXPECT_FALSE(rig.type("9", ImGuiKey_Escape));
  EXPECT_FALSE(rig.editing());
  EXPECT_EQ(rig.value, 40);
}

TEST(KitValueField, KeyboardOpensTheEditor) {
  FieldRig rig;
  rig.value = 3;
  rig.frame();
  focus::request(rig.driver.context(), rig.id);
  rig.frame();
  ASSERT_TRUE(rig.last.focused);
  rig.driver.queue(keys({ImGuiKey_Enter}));
  rig.frame();
  EXPECT_TRUE(rig.editing());
  rig.driver.queue(keys({}));
  rig.frame();
  rig.frame();
  EXPECT_TRUE(rig.type("8"));
  EXPECT_EQ(rig.value, 8);
}

TEST(KitValueField, DisabledFieldIgnoresADoubleClick) {
  FieldRig rig;
  rig.disabled = true;
  rig.value = 5;
  rig.double_click();
  EXPECT_FALSE(rig.editing());
  EXPECT_FALSE(rig.double_clicked);
  EXPECT_FALSE(rig.last.changed);
}

}  // namespace
}  // namespace orvo::ui::kit
