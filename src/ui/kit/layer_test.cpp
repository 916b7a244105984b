#include "ui/kit/layer.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <string>
#include <vector>

#include "ui/context.h"
#include "ui/kit/controls.h"
#include "ui/shared.h"
#include "ui/testing/ui_driver.h"

namespace orvo::ui::kit {
namespace {

struct Record {
  std::string name;
  int version = 0;
  bool operator==(const Record&) const = default;
};
enum class Mode { a, b };

TEST(KitStore, ValuesAreFoundOnlyUnderTheirOwnType) {
  Store store;
  const Id id = hash_id("panel.state");
  store.insert(id, Record{"look", 3});
  EXPECT_EQ(store.get<Record>(id), (Record{"look", 3}));
  EXPECT_FALSE(store.get<std::string>(id));
  EXPECT_FALSE(store.get<Record>(id + 1));
  store.insert(id, Mode::b);  // another type replaces the record
  EXPECT_FALSE(store.get<Record>(id));
  EXPECT_EQ(store.get<Mode>(id), Mode::b);
  // `with` changes the value in place, creating it from `init` when missing.
  const Id text = hash_id("search.text");
  store.with<std::string>(text, [](std::string& s) { s += "abc"; });
  store.with<std::string>(text, [](std::string& s) { s += "d"; });
  EXPECT_EQ(store.get<std::string>(text), "abcd");
  EXPECT_EQ(store.with<int>(hash_id("n"), [](int& n) { return ++n; }, [] { return 41; }), 42);
  store.remove(text);
  EXPECT_FALSE(store.contains<std::string>(text));
  EXPECT_NE(hash_id("a"), hash_id("b"));
  EXPECT_NE(hash_id(std::uint64_t{1}, 5), hash_id(std::uint64_t{2}, 5));
}

TEST(FrameEndHooks, RunEveryFrameInOrderOncePerName) {
  testing::UiDriver driver;
  Context& ctx = driver.context();
  std::vector<std::string> log;
  EXPECT_TRUE(add_frame_end_hook(ctx, "first", [&](Context&) { log.push_back("first"); }));
  EXPECT_TRUE(add_frame_end_hook(ctx, "second", [&](Context&) { log.push_back("second"); }));
  EXPECT_FALSE(add_frame_end_hook(ctx, "first", [&](Context&) { log.push_back("again"); }));
  EXPECT_TRUE(has_frame_end_hook(ctx, "second"));
  EXPECT_FALSE(has_frame_end_hook(ctx, "third"));
  driver.frame([&](Context&) { log.push_back("body"); });
  driver.frame([&](Context&) { log.push_back("body"); });
  EXPECT_EQ(log, (std::vector<std::string>{"body", "first", "second", "body", "first", "second"}));
}

TEST(Keys, AConsumedPressIsGoneForLaterHandlers) {
  testing::UiDriver driver;
  const int enter = ImGuiKey_Enter;  // the driver maps each key to its own index
  std::vector<bool> seen;
  driver.queue_key(enter);
  driver.frame([&](Context&) {
    seen.push_back(key_pressed(enter));
    consume_key(enter);
    seen.push_back(key_pressed(enter));
    seen.push_back(ImGui::IsKeyDown(enter));
  });
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(key_pressed(-1));
  EXPECT_FALSE(key_pressed(600));
  consume_key(600);  // out of range: ignored
}

// A window with four kit buttons (the third disabled); records the focus
// and the clicks of each frame.
struct FocusFixture {
  testing::UiDriver driver;
  std::vector<AccessNode> nodes;
  std::vector<std::string> focused, clicked;
  std::map<std::string, Id> ids;
  void body(Context& ctx) {
    nodes.clear();
    set_access_sink(ctx, &nodes);
    focused.clear();
    const Palette p = Palette::for_skin(Skin::carbon);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("panel");
    for (const char* label : {"One", "Two", "Three", "Four"}) {
      const bool enabled = std::string(label) != "Three";
      const Response r = kit_button(ctx, p, ButtonVariant::Secondary, label, enabled);
      ids[label] = r.id;
      if (r.focused) focused.push_back(label);
      if (r.clicked) clicked.push_back(label);
    }
    ImGui::End();
  }
  void frame() {
    driver.frame([this](Context& c) { body(c); });
  }
  void run() {
    driver.run([this](Context& c) { body(c); });
  }
  void tab(bool shift = false) {
    testing::FrameInput down;
    down.keys_down = {ImGuiKey_Tab};
    down.shift = shift;
    driver.queue(down);
    driver.queue({});
    run();
  }
};

TEST(KitFocus, TabMovesThroughTheWindowsEnabledItemsAndWraps) {
  FocusFixture f;
  f.frame();
  EXPECT_TRUE(f.focused.empty());
  const std::vector<std::string> forward = {"One", "Two", "Four", "One"};
  for (const auto& want : forward) {
    f.tab();
    EXPECT_EQ(f.focused, std::vector<std::string>{want});
  }
  for (const auto& want : {"Four", "Two", "One"}) {
    f.tab(true);
    EXPECT_EQ(f.focused, std::vector<std::string>{want});
  }
}

TEST(KitFocus, RequestsEnterAndAClickElsewhere) {
  FocusFixture f;
  f.frame();
  // A request takes effect from the next frame on.
  const Id two = f.ids.at("Two");
  focus::request(f.driver.context(), two);
  f.frame();
  EXPECT_EQ(f.focused, std::vector<std::string>{"Two"});
  EXPECT_TRUE(focus::has_focus(f.driver.context(), two));
  // Enter presses the focused button, once.
  f.driver.queue_key(ImGuiKey_Enter);
  f.run();
  EXPECT_EQ(f.clicked, std::vector<std::string>{"Two"});
  // A click on empty space takes the focus away.
  f.driver.queue_click(500, 350);
  f.run();
  EXPECT_TRUE(f.focused.empty());
  EXPECT_EQ(focus::focused(f.driver.context()), 0u);
}

TEST(Access, KitControlsReportValueAndSelection) {
  testing::UiDriver driver;
  std::vector<AccessNode> nodes;
  driver.frame([&](Context& ctx) {
    set_access_sink(ctx, &nodes);
    const Palette p = Palette::for_skin(Skin::riso);
    ImGui::Begin("w");
    kit_segment_button(ctx, p, "Fit", "", false, true);
    kit_segment_button(ctx, p, "Fill", "", true, true);
    kit_icon_button(ctx, p, 5, "x", "Crop", "", true, false, 28, 28);
    record_access(ctx, "slider", "Exposure", true, false, "+0.50");
    ImGui::End();
  });
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_FALSE(nodes[0].selected);
  EXPECT_TRUE(nodes[1].selected);
  EXPECT_EQ(nodes[2].label, "Crop");
  EXPECT_TRUE(nodes[2].selected);
  EXPECT_FALSE(nodes[2].enabled);
  EXPECT_EQ(nodes[3].value, "+0.50");
  EXPECT_GT(nodes[1].min_y, nodes[0].max_y - 1);  // stacked: rectangles are recorded
}

TEST(MotionSurfaces, RegistrationRecordsTheId) {
  testing::UiDriver driver;
  register_motion_surface(driver.context(), 77);
  EXPECT_TRUE(is_motion_surface(driver.context(), 77));
  EXPECT_FALSE(is_motion_surface(driver.context(), 78));
}

}  // namespace
}  // namespace orvo::ui::kit

namespace orvo::ui::kit {
namespace {

TEST(KitFocus, AFocusedItemScrollsIntoView) {
  testing::UiDriver driver;
  Id last = 0;
  float scroll = 0;
  auto body = [&](Context& ctx) {
    const Palette p = Palette::for_skin(Skin::carbon);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("list");
    for (int i = 0; i < 40; ++i)
      last = kit_button(ctx, p, ButtonVariant::Quiet, "Row " + std::to_string(i), true).id;
    scroll = ImGui::GetScrollY();
    ImGui::End();
  };
  driver.frame(body);
  EXPECT_EQ(scroll, 0);
  focus::request(driver.context(), last);
  for (int i = 0; i < 3; ++i) driver.frame(body);
  EXPECT_TRUE(focus::has_focus(driver.context(), last));
  EXPECT_GT(scroll, 40 * 32 - 200 - 100);
}

}  // namespace
}  // namespace orvo::ui::kit
