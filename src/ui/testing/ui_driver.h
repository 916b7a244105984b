#pragma once
// The UI test driver: runs frames of an ImGui context without a renderer,
// with scripted mouse and keyboard input and an injected clock, and finds
// widgets by label through the frame's accessible nodes.
//
// A click spans two frames (press, then release): ImGui loses a press and a
// release given in the same frame. Frames that need pixels run the real
// renderer under Xvfb instead.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/owner/engine_handle.h"
#include "ui/context.h"
#include "ui/shared.h"

struct ImGuiContext;
struct ImFontAtlas;

namespace orvo::ui::testing {

// One frame's input.
struct FrameInput {
  float mouse_x = -1, mouse_y = -1;
  bool mouse_down = false;
  std::vector<int> keys_down;  // indices into ImGuiIO::KeysDown
  std::string chars;
  bool shift = false;
  bool ctrl = false;
  int mouse_button = 0;  // the button `mouse_down` presses: 0 primary, 1 secondary, 2 middle
};

class UiDriver {
 public:
  explicit UiDriver(float width = 1440, float height = 900);
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  Context& context() { return *context_; }
  ImGuiContext* imgui() const { return imgui_; }
  std::chrono::steady_clock::time_point now() const { return now_; }
  // Moves the injected clock forward; each frame also advances it by `frame_step`.
  void advance(std::chrono::milliseconds delay) { now_ += delay; }
  std::chrono::milliseconds frame_step{16};

  // Queues input for the next frames, in order.
  void queue(FrameInput input) { script_.push_back(std::move(input)); }
  // A click at (x, y): a press frame, then a release frame.
  void queue_click(float x, float y);
  // A key press: a down frame, then an up frame.
  void queue_key(int key_index);

  // Runs one frame: applies the next scripted input (or none), then
  // NewFrame, `body`, Render.
  void frame(const std::function<void(Context&)>& body);
  // Runs frames until the script is empty (at least one).
  void run(const std::function<void(Context&)>& body);
  // Clicks the node labelled `label` that `shared` listed in the last frame:
  // runs the two frames of the click. False when no such node exists.
  bool click_node(const Shared& shared, std::string_view label,
                  const std::function<void(Context&)>& body);

  // The font atlas all driver contexts share, built once per process.
  static ImFontAtlas* shared_atlas();

 private:
  ImGuiContext* imgui_ = nullptr;
  std::unique_ptr<Context> context_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::vector<FrameInput> script_;
  float width_, height_;
};

// An engine handle whose owner thread runs without GPU and without
// documents: tasks run and answer, nothing else happens.
std::expected<engine::EngineHandle, std::string> fake_engine();

}  // namespace orvo::ui::testing
