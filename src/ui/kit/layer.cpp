#include "ui/kit/layer.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <set>
#include <unordered_map>

#include "ui/context.h"
#include "ui/shared.h"

namespace orvo::ui::kit {

Id hash_id(std::string_view text, Id seed) {
  return ImHashStr(text.data(), text.size(), seed);
}

Id hash_id(std::uint64_t value, Id seed) { return ImHashData(&value, sizeof value, seed); }

namespace {

struct Hook {
  std::string name;
  std::function<void(Context&)> fn;
};

// Everything the layer keeps per context, behind one shared pointer in the
// store (the ImGui hooks reach it through their user data).
struct LayerState {
  Context* ctx = nullptr;
  std::vector<Hook> hooks;
  bool imgui_hooks_added = false;
  // focus
  Id focused = 0;
  Id focused_window = 0;
  std::optional<Id> requested;
  bool scroll_pending = false;
  bool focused_seen = false;
  std::unordered_map<Id, std::vector<Id>> tab_lists;  // window -> items in order
  std::unordered_map<Id, Id> item_window;
  // access
  std::vector<AccessNode>* access = nullptr;
  // motion surfaces
  std::set<Id> motion_surfaces;
};

const Id kLayerKey = hash_id("orvo.kit.layer");

void tab_step(LayerState& s);

void on_new_frame(ImGuiContext*, ImGuiContextHook* hook) {
  auto* s = static_cast<LayerState*>(hook->UserData);
  if (s->requested) {
    s->focused = *s->requested;
    s->requested.reset();
    s->scroll_pending = true;
  }
  s->tab_lists.clear();
  s->item_window.clear();
  s->focused_seen = false;
}

void on_end_frame(ImGuiContext*, ImGuiContextHook* hook) {
  auto* s = static_cast<LayerState*>(hook->UserData);
  // A click that no focused item took clears the focus.
  if (s->focused && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    const ImGuiID active = ImGui::GetActiveID();
    if (active != s->focused) s->focused = 0;
  }
  if (s->focused && !s->focused_seen && !s->requested) s->focused = 0;
  tab_step(*s);
  // Hooks may add hooks: iterate by index over a list that may grow.
  for (std::size_t i = 0; i < s->hooks.size(); ++i) {
    auto fn = s->hooks[i].fn;
    if (fn) fn(*s->ctx);
  }
}

LayerState& layer(Context& ctx) {
  auto state = ctx.store().with<std::shared_ptr<LayerState>>(
      kLayerKey, [](std::shared_ptr<LayerState>& p) { return p; },
      [] { return std::make_shared<LayerState>(); });
  state->ctx = &ctx;
  if (!state->imgui_hooks_added && ctx.imgui()) {
    state->imgui_hooks_added = true;
    ImGuiContextHook h;
    h.Type = ImGuiContextHookType_NewFramePost;
    h.Callback = on_new_frame;
    h.UserData = state.get();
    ImGui::AddContextHook(ctx.imgui(), &h);
    h.Type = ImGuiContextHookType_EndFramePre;
    h.Callback = on_end_frame;
    ImGui::AddContextHook(ctx.imgui(), &h);
  }
  return *state;  // the store keeps it alive as long as the context
}

void tab_step(LayerState& s) {
  const int tab = ImGui::GetIO().KeyMap[ImGuiKey_Tab];
  if (tab < 0 || !key_pressed(tab)) return;
  Id window = 0;
  if (s.focused) {
    auto it = s.item_window.find(s.focused);
    if (it != s.item_window.end()) window = it->second;
  }
  if (!window) {
    if (ImGuiWindow* nav = GImGui->NavWindow) window = nav->RootWindow ? nav->RootWindow->ID : nav->ID;
  }
  auto list = s.tab_lists.find(window);
  if (list == s.tab_lists.end() || list->second.empty()) {
    // No list for that window: take the first list drawn this frame.
    if (s.focused || s.tab_lists.empty()) return;
    list = s.tab_lists.begin();
  }
  const auto& items = list->second;
  const bool back = ImGui::GetIO().KeyShift;
  std::size_t next = back ? items.size() - 1 : 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == s.focused) {
      next = back ? (i + items.size() - 1) % items.size() : (i + 1) % items.size();
      break;
    }
  }
  s.requested = items[next];
  consume_key(tab);
  if (s.ctx) s.ctx->request_repaint();
}

}  // namespace

bool add_frame_end_hook(Context& ctx, std::string_view name, std::function<void(Context&)> fn) {
  auto& s = layer(ctx);
  for (const auto& h : s.hooks) {
    if (h.name == name) return false;
  }
  s.hooks.push_back({std::string(name), std::move(fn)});
  return true;
}

bool has_frame_end_hook(Context& ctx, std::string_view name) {
  auto& s = layer(ctx);
  for (const auto& h : s.hooks) {
    if (h.name == name) return true;
  }
  return false;
}

bool key_pressed(int key_index) {
  if (key_index < 0 || key_index >= 512) return false;
  return ImGui::GetIO().KeysDownDuration[key_index] == 0.0f;
}

int key_index(int imgui_key) {
  if (imgui_key < 0 || imgui_key >= ImGuiKey_COUNT) return -1;
  return ImGui::GetIO().KeyMap[imgui_key];
}

void consume_key(int key_index) {
  if (key_index < 0 || key_index >= 512) return;
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[key_index] = false;
  io.KeysDownDuration[key_index] = -1.0f;
  io.KeysDownDurationPrev[key_index] = -1.0f;
}

namespace focus {

bool item(Context& ctx, Id id, bool enabled) {
  auto& s = layer(ctx);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const Id root = window->RootWindow ? window->RootWindow->ID : window->ID;
  if (enabled) {
    s.tab_lists[root].push_back(id);
    s.item_window[id] = root;
  }
  // An item asked for this frame holds the focus already.
  if (s.requested == id && enabled) {
    s.focused = id;
    s.requested.reset();
    s.scroll_pending = true;
  }
  if (s.focused != id) return false;
  if (!enabled) {
    s.focused = 0;
    return false;
  }
  s.focused_seen = true;
  if (s.scroll_pending) {
    s.scroll_pending = false;
    ImGui::ScrollToBringRectIntoView(window, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  }
  return true;
}

void request(Context& ctx, Id id) {
  layer(ctx).requested = id;
  ctx.request_repaint();
}

bool has_focus(Context& ctx, Id id) { return id != 0 && layer(ctx).focused == id; }

Id focused(Context& ctx) { return layer(ctx).focused; }

void clear(Context& ctx) {
  auto& s = layer(ctx);
  s.focused = 0;
  s.requested.reset();
}

}  // namespace focus

void set_access_sink(Context& ctx, std::vector<AccessNode>* nodes) { layer(ctx).access = nodes; }

void record_access(Context& ctx, std::string_view role, std::string_view label, bool enabled,
                   bool selected, std::string_view value) {
  auto& s = layer(ctx);
  if (!s.access) return;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  AccessNode node;
  node.role = std::string(role);
  node.label = std::string(label);
  node.min_x = min.x;
  node.min_y = min.y;
  node.max_x = max.x;
  node.max_y = max.y;
  node.enabled = enabled;
  node.value = std::string(value);
  node.selected = selected;
  s.access->push_back(std::move(node));
}

void register_motion_surface(Context& ctx, Id id) { layer(ctx).motion_surfaces.insert(id); }

bool is_motion_surface(Context& ctx, Id id) { return layer(ctx).motion_surfaces.count(id) > 0; }

}  // namespace orvo::ui::kit
