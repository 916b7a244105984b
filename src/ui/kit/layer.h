#pragma once
// The toolkit layer under the kit's controls: what ImGui 1.86 lacks and
// every panel needs. See kit.h for the tour.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/store.h"

struct ImGuiContext;

namespace orvo::ui {
class Context;
struct AccessNode;
}  // namespace orvo::ui

namespace orvo::ui::kit {

// ---- end-of-frame hooks ----------------------------------------------------
// Registers `fn` to run at the end of every frame of the context's ImGui
// context (inside EndFrame, before rendering), once per name: a second
// registration under the same name is refused (false). Hooks run in the
// order they were added. The ui::Context must outlive the frames that run
// its hooks.
bool add_frame_end_hook(Context& ctx, std::string_view name, std::function<void(Context&)> fn);
bool has_frame_end_hook(Context& ctx, std::string_view name);

// ---- keys -----------------------------------------------------------------
// True when the key (an index into ImGuiIO::KeysDown) went down this frame.
bool key_pressed(int key_index);
// The ImGuiIO::KeysDown index of a named key (ImGuiKey_Tab, ...).
int key_index(int imgui_key);
// Takes the key press for the caller: later handlers of this frame see the
// key as up and not pressed. A key held on is seen afresh only when the
// platform reports it down again.
void consume_key(int key_index);

// ---- focus ----------------------------------------------------------------
// The kit's keyboard focus (ImGui's own keyboard navigation stays off).
// Focusable kit items register every frame in drawing order; each window
// keeps its own Tab list. Tab and Shift+Tab move the focus through the list
// of the window that holds it (or of ImGui's focused window), at the end of
// the frame; the newly focused item scrolls itself into view when next drawn.
// A mouse click on anything else takes the focus away.
namespace focus {
// Registers the last ImGui item as focusable under `id`; gives whether it
// holds the keyboard focus this frame (also when it was asked for earlier in
// this frame). A disabled item never holds it.
bool item(Context& ctx, Id id, bool enabled = true);
// Asks that `id` receives the focus: from its next registration on.
void request(Context& ctx, Id id);
bool has_focus(Context& ctx, Id id);
// The focused item, or 0.
Id focused(Context& ctx);
void clear(Context& ctx);
}  // namespace focus

// ---- accessibility --------------------------------------------------------
// Where the kit's controls report their nodes; the frame points it at its
// list each frame. Without a sink nothing is reported.
void set_access_sink(Context& ctx, std::vector<AccessNode>* nodes);
// Adds a node for the last ImGui item.
void record_access(Context& ctx, std::string_view role, std::string_view label, bool enabled,
                   bool selected = false, std::string_view value = {});

// ---- motion surfaces ------------------------------------------------------
// Records that the surface with this id animates; the motion pass at the
// end of the frame will drive it.
void register_motion_surface(Context& ctx, Id id);
bool is_motion_surface(Context& ctx, Id id);

}  // namespace orvo::ui::kit
