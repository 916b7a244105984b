#include "ui/kit/shadow.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/context.h"
#include "ui/kit/store.h"
#include "ui/kit/style.h"

namespace orvo::ui::kit {
namespace {

struct ShadowTexture {
  ImTextureID texture = nullptr;
  int blur = 0;
};
const Id kShadowKey = hash_id("orvo.kit.shadow_texture");

// The Gaussian's integral from -inf to x (sigma 1).
double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

}  // namespace

ShadowImage shadow_nine_slice(int blur) {
  ShadowImage img;
  img.blur = std::max(1, blur);
  img.side = 4 * img.blur;
  const double sigma = img.blur / 3.0;
  const int half = img.side / 2;
  std::vector<double> edge(img.side);
  for (int i = 0; i < img.side; ++i) {
    // Distance inside the rectangle edge, mirrored about the middle.
    const double d = (i < half ? i : img.side - 1 - i) + 0.5 - img.blur;
    edge[i] = phi(d / sigma);
  }
  img.rgba.resize(static_cast<std::size_t>(img.side) * img.side * 4);
  for (int y = 0; y < img.side; ++y) {
    for (int x = 0; x < img.side; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.side + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(edge[x] * edge[y], 0.0, 1.0) * 255));
    }
  }
  return img;
}

void set_shadow_texture(Context& ctx, ImTextureID texture, int blur) {
  ctx.store().insert(kShadowKey, ShadowTexture{texture, blur});
}

void draw_window_shadow(Context& ctx, bool popup) {
  const auto tex = ctx.store().get<ShadowTexture>(kShadowKey);
  if (!tex || !tex->texture) return;
  const KitStyle& style = current_style(ctx);
  const Shadow& s = popup ? style.popup_shadow : style.window_shadow;
  if (s.colour.a == 0) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  // The first command the shadow will use: a trailing empty command is reused.
  const int first = dl->CmdBuffer.Size - (dl->CmdBuffer.back().ElemCount == 0 ? 1 : 0);

  // The shadow's rectangle: the window moved by the offset and grown by the
  // spread; the texture's slices reach `blur` beyond it on every side.
  const float k = s.blur;
  const ImVec2 a(window->Pos.x + s.offset_x - s.spread - k, window->Pos.y + s.offset_y - s.spread - k);
  const ImVec2 b(window->Pos.x + window->Size.x + s.offset_x + s.spread + k,
                 window->Pos.y + window->Size.y + s.offset_y + s.spread + k);
  const float slice = 2 * k;  // each corner slice covers half the texture
  const float xs[4] = {a.x, std::min(a.x + slice, (a.x + b.x) / 2), std::max(b.x - slice, (a.x + b.x) / 2), b.x};
  const float ys[4] = {a.y, std::min(a.y + slice, (a.y + b.y) / 2), std::max(b.y - slice, (a.y + b.y) / 2), b.y};
  const float us[4] = {0, 0.5f, 0.5f, 1};
  const ImU32 colour = s.colour.u32();

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  dl->PushClipRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), false);
  dl->PushTextureID(tex->texture);
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j]) continue;
      dl->AddImage(tex->texture, ImVec2(xs[i], ys[j]), ImVec2(xs[i + 1], ys[j + 1]),
                   ImVec2(us[i], us[j]), ImVec2(us[i + 1], us[j + 1]), colour);
    }
  }
  dl->PopTextureID();
  dl->PopClipRect();
  // Move the shadow's commands in front of what the window drew: the index
  // offsets are absolute, so only their order changes. The last command
  // (the window's own state, empty) stays last for what follows.
  const int last = dl->CmdBuffer.Size - 1;
  if (last > first) {
    std::rotate(dl->CmdBuffer.Data, dl->CmdBuffer.Data + first, dl->CmdBuffer.Data + last);
  }
}

}  // namespace orvo::ui::kit
