#pragma once
// Window and popup shadows. ImGui draws none: the kit draws them behind its
// windows from one pre-blurred nine-slice texture (white, alpha only) that
// the renderer registers once; the colour comes from the kit style.

#include <cstdint>
#include <vector>

#include <imgui.h>

namespace orvo::ui {
class Context;
}

namespace orvo::ui::kit {

// The nine-slice: a square of side 4 * blur whose alpha is the Gaussian blur
// (sigma blur / 3) of a rectangle edge lying `blur` in from each side;
// the centre is opaque. Straight RGBA8.
struct ShadowImage {
  int side = 0;
  int blur = 0;
  std::vector<std::uint8_t> rgba;
};
ShadowImage shadow_nine_slice(int blur);

// The texture the renderer registered for `shadow_nine_slice(blur)`.
void set_shadow_texture(Context& ctx, ImTextureID texture, int blur);

// Draws the current window's shadow (the popup shadow when `popup`) behind
// everything the window drew so far. Call right after ImGui::Begin. Without
// a registered texture it draws nothing.
void draw_window_shadow(Context& ctx, bool popup = false);

}  // namespace orvo::ui::kit
