#include "app/toast_stack.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app_core/i18n/i18n.h"
#include "ui/toast_card.h"

namespace orvo::app {
namespace {

using ui::NoticeLevel;

float round32(float v) { return std::round(v * 32.0f) / 32.0f; }

double seconds(ui::Context& ctx) {
  return std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
}

}  // namespace

float ToastStack::area_width(float viewport_width) {
  return std::clamp(viewport_width - 32.0f, 320.0f, 420.0f);
}

float ToastStack::area_bottom(float bottom, std::optional<float> hint) {
  if (hint && *hint < bottom - 26.0f) return *hint - 10.0f;
  return bottom - 36.0f;
}

void ToastStack::take_notices(ui::Shared& shared) {
  std::vector<ui::Notice> notices = std::move(shared.notices);
  shared.notices.clear();
  for (auto& notice : notices) {
    if (toasts_.size() >= kLimit) {
      if (notice.level != NoticeLevel::Error) continue;
      auto newest = std::find_if(toasts_.rbegin(), toasts_.rend(),
                                 [](const Toast& t) { return t.level != NoticeLevel::Error; });
      if (newest == toasts_.rend()) continue;
      toasts_.erase(std::next(newest).base());
    }
    do {
      ++next_id_;
    } while (std::any_of(toasts_.begin(), toasts_.end(),
                         [&](const Toast& t) { return t.id == next_id_; }));
    Toast toast;
    toast.id = next_id_;
    toast.text = std::move(notice.text);
    toast.level = notice.level;
    toast.extra = notice.extra;
    toasts_.push_back(std::move(toast));
  }
}

void ToastStack::expire_and_start(double now) {
  std::erase_if(toasts_, [&](const Toast& t) { return t.running && t.deadline <= now; });
  for (std::size_t i = 0; i < std::min(kCountingDown, toasts_.size()); ++i) {
    Toast& t = toasts_[i];
    if (!t.running && !t.paused && t.level != NoticeLevel::Error) {
      t.deadline = now + t.remaining;
      t.running = true;
    }
  }
}

void ToastStack::settle(double now, const std::set<std::uint64_t>& closed,
                        const std::set<std::uint64_t>& hovered) {
  std::erase_if(toasts_, [&](const Toast& t) { return closed.contains(t.id); });
  for (Toast& t : toasts_) {
    if (t.level == NoticeLevel::Error) continue;
    const bool hover = hovered.contains(t.id);
    if (hover && !t.paused) {
      if (t.running) {
        t.remaining = std::max(t.deadline - now, 0.0);
        t.running = false;
      }
    } else if (!hover && t.paused && t.running == false && t.remaining >= 0) {
      // A toast that was counting down when it was paused runs again; one
      // that never started waits for its turn.
      if (t.deadline != 0) {
        t.deadline = now + t.remaining;
        t.running = true;
      }
    }
    t.paused = hover;
  }
}

std::optional<double> ToastStack::repaint_after(double now) {
  std::optional<double> earliest;
  for (const Toast& t : toasts_) {
    if (t.running && (!earliest || t.deadline < *earliest)) earliest = t.deadline;
  }
  if (!earliest) {
    repaint_mark_.reset();
    return std::nullopt;
  }
  if (repaint_mark_ == earliest) return std::nullopt;
  repaint_mark_ = earliest;
  return std::max(*earliest - now, 0.0);
}

std::optional<ui::Region> ToastStack::ui(ui::Context& ctx, ui::Shared& shared,
                                         std::optional<float> hint) {
  const double now = seconds(ctx);
  take_notices(shared);
  expire_and_start(now);
  if (toasts_.empty()) {
    repaint_mark_.reset();
    return std::nullopt;
  }

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float right = round32(vp->WorkPos.x + vp->WorkSize.x) - 16.0f;
  const float bottom = area_bottom(round32(vp->WorkPos.y + vp->WorkSize.y), hint);
  const float width = area_width(vp->WorkSize.x);
  ImGui::SetNextWindowPos(ImVec2(right, bottom), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  std::set<std::uint64_t> closed, hovered;
  ui::Region area;
  if (ImGui::Begin("##orvo_toasts", nullptr, kFlags)) {
    const std::string close = i18n::translate_in(i18n::current_language(), "general.close");
    const ui::kit::Palette palette = ui::kit::Palette::current(ctx);
    for (const Toast& t : toasts_) {
      const auto card = ui::toast_card(ctx, shared, palette, t.id, ui::toast_icon(t.level),
                                       ui::toast_accent(palette, t.level), t.text, close, width);
      if (card.close_clicked) closed.insert(t.id);
      if (card.hovered) hovered.insert(t.id);
    }
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    area = ui::Region{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  settle(now, closed, hovered);
  if (auto delay = repaint_after(now)) {
    ctx.request_repaint_after(
        std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*delay * 1000.0))));
  }
  if (toasts_.empty()) return std::nullopt;
  return area;
}

}  // namespace orvo::app
