#include "ui/testing/ui_driver.h"

#include <imgui.h>

#include <mutex>

namespace orvo::ui::testing {

ImFontAtlas* UiDriver::shared_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* a = new ImFontAtlas();  // lives for the process
    a->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    a->GetTexDataAsRGBA32(&pixels, &w, &h);
    a->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
    return a;
  }();
  return atlas;
}

UiDriver::UiDriver(float width, float height) : width_(width), height_(height) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext(shared_atlas());
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width_, height_);
  for (int i = 0; i < ImGuiKey_COUNT; ++i) io.KeyMap[i] = i;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  context_ = std::make_unique<Context>(imgui_, [this] { return now_; });
  if (previous) ImGui::SetCurrentContext(previous);
}

UiDriver::~UiDriver() {
  if (ImGui::GetCurrentContext() == imgui_) ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(imgui_);
}

void UiDriver::queue_click(float x, float y) {
  queue({x, y, true, {}, {}});
  queue({x, y, false, {}, {}});
}

void UiDriver::queue_key(int key_index) {
  queue({-1, -1, false, {key_index}, {}});
  queue({-1, -1, false, {}, {}});
}

void UiDriver::frame(const std::function<void(Context&)>& body) {
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  now_ += frame_step;
  io.DeltaTime = std::chrono::duration<float>(frame_step).count();
  if (io.DeltaTime <= 0) io.DeltaTime = 1.0f / 60.0f;
  io.DisplaySize = ImVec2(width_, height_);
  FrameInput input;
  if (!script_.empty()) {
    input = std::move(script_.front());
    script_.erase(script_.begin());
  } else {
    input.mouse_x = io.MousePos.x;
    input.mouse_y = io.MousePos.y;
  }
  if (input.mouse_x >= 0) io.MousePos = ImVec2(input.mouse_x, input.mouse_y);
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = input.mouse_down && input.mouse_button == b;
  io.KeyShift = input.shift;
  io.KeyCtrl = input.ctrl;
  for (bool& k : io.KeysDown) k = false;
  for (int k : input.keys_down) {
    if (k >= 0 && k < 512) io.KeysDown[k] = true;
  }
  for (unsigned char c : input.chars) io.AddInputCharacter(c);
  ImGui::NewFrame();
  body(*context_);
  ImGui::Render();
}

void UiDriver::run(const std::function<void(Context&)>& body) {
  do {
    frame(body);
  } while (!script_.empty());
}

bool UiDriver::click_node(const Shared& shared, std::string_view label,
                          const std::function<void(Context&)>& body) {
  const AccessNode* node = shared.find_node(label);
  if (!node) return false;
  const float x = node->center_x(), y = node->center_y();
  // Hover first so that the press lands on a hovered item.
  queue({x, y, false, {}, {}});
  queue_click(x, y);
  run(body);
  return true;
}

std::expected<engine::EngineHandle, std::string> fake_engine() {
  return engine::EngineHandle::spawn();
}

}  // namespace orvo::ui::testing
