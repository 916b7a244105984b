#include "ui/kit/numeric.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/numeric.h"
#include "ui/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/layer.h"
#include "ui/kit/style.h"

namespace orvo::ui::kit {
namespace {

// Rounds halves away from zero into a 32-bit integer; not finite gives 0.
std::int32_t whole(float x) {
  if (!std::isfinite(x)) return 0;
  return core::saturating_round<std::int32_t>(x);
}

std::string signed_whole_text(float x) {
  const std::int32_t n = whole(x);
  return n > 0 ? "+" + std::to_string(n) : std::to_string(n);
}

bool ui_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// A colour with the style's alpha applied (a disabled scope fades it).
std::uint32_t faded(Colour c) {
  c.a = static_cast<std::uint8_t>(std::lround(c.a * std::clamp(GImGui->Style.Alpha, 0.0f, 1.0f)));
  return c.u32();
}

float snap32(float v) { return std::round(v * 32.0f) / 32.0f; }

ImVec2 text_size(const FontId& font, std::string_view text) {
  if (!font.face) return ImVec2(0, font.size);
  return font.face->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

bool no_modifiers() {
  const ImGuiIO& io = ImGui::GetIO();
  return !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
}

double clamp_range(double v, double min, double max) {
  if (std::isnan(v)) return v;
  return std::min(std::max(v, min), max);
}

double snap_step(double v, double min, double max, double step) {
  v = clamp_range(v, min, max);
  if (step > 0 && !std::isnan(v)) v = clamp_range(min + std::round((v - min) / step) * step, min, max);
  return v;
}

// What a slider keeps between frames to tell the end of a gesture.
struct SliderMemory {
  bool held = false;
  bool focused = false;
  bool double_click_gesture = false;  // a double-click press not yet released
  std::vector<int> keys;              // key indexes it took and that have not come up
};

// What an editing field keeps between frames.
struct EditBuffer {
  std::string text;
  bool first_frame = true;  // the editor has not yet asked for the focus
  bool activated = false;   // the editor has held the keyboard since
  int frames_waiting = 0;
};
struct DirtyFlag {
  bool dirty = false;
};

Id slider_memory_key(Id id) { return hash_id("slider", id); }
Id dirty_key(Id id) { return hash_id("dirty", id); }

}  // namespace

// ---- formatters -------------------------------------------------------------

std::string format_percent(float x) { return std::to_string(whole(x * 100.0f)) + "%"; }

std::string format_signed_whole(float x) { return signed_whole_text(x); }

std::string format_signed_degrees(float x) { return signed_whole_text(x) + "\u00b0"; }

std::string format_fixed(float x, unsigned decimals) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string out(64 + std::size_t{decimals}, '\0');
  const auto r = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed,
                               static_cast<int>(decimals));
  out.resize(r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - out.data()) : 0);
  return out;
}

std::string format_pixels(float x) {
  if (!std::isfinite(x)) return "0 px";
  if (std::fabs(x - std::round(x)) < 0.05f) return std::to_string(whole(x)) + " px";
  return format_fixed(x, 1) + " px";
}

std::string shortest_text(float x) { return core::number_text(x); }

std::optional<double> numeric_input_filter(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') kept.push_back(c);
  }
  std::string_view s = kept;
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  const auto v = core::parse_number<double>(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

bool percent_probe(const Formatter& formatter, float max) {
  if (max == 0 || !formatter) return false;
  const std::string text = formatter(max);
  if (text.find('%') == std::string::npos) return false;
  const auto n = numeric_input_filter(text);
  return n && std::fabs(*n - 100.0 * static_cast<double>(max)) <= 0.51;
}

bool percent_probe_percent(float max) { return percent_probe(format_percent, max); }
bool percent_probe_pixels(float max) { return percent_probe(format_pixels, max); }

// ---- slider ------------------------------------------------------------------

SliderResponse kit_slider(Context& ctx, const Palette& p, std::string_view label, float& value,
                          float min, float max, float anchor, double step, Colour accent) {
  SliderResponse r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID seed = hash_id("kit.slider", window->IDStack.back());
  const ImGuiID id = ImGui::GetIDWithSeed(label.data(), label.data() + label.size(), seed);
  r.id = id;
  r.enabled = !ui_disabled();

  const ImVec2 pos = window->DC.CursorPos;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + 28));
  ImGui::ItemSize(bb.GetSize());
  r.min = bb.Min;
  r.max = bb.Max;
  const bool visible = ImGui::ItemAdd(bb, id);
  bool hovered = false, held = false, pressed = false;
  if (visible) {
    pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }
  r.focused = focus::item(ctx, id, r.enabled);
  r.held = held && r.enabled;
  r.clicked = pressed && r.enabled;

  SliderMemory memory = ctx.store().get<SliderMemory>(slider_memory_key(id)).value_or(SliderMemory{});
  r.dragging = r.held;
  r.drag_stopped = memory.held && !r.held;
  r.lost_focus = memory.focused && !r.focused;

  const float entry = value;
  const float track_left = bb.Min.x + 7, track_right = bb.Max.x - 7;
  const double lo = min, hi = max;
  double v = value;

  // Keys taken earlier that have come up since.
  const ImGuiIO& io = ImGui::GetIO();
  std::vector<int> still_down;
  for (int k : memory.keys) {
    if (k >= 0 && k < 512 && io.KeysDown[k]) {
      still_down.push_back(k);
    } else {
      r.key_released = true;
    }
  }
  memory.keys = std::move(still_down);

  // Double-click: back to the anchor; the rest of that press does not move it.
  if (r.enabled && hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    r.double_clicked = true;
    memory.double_click_gesture = true;
    v = clamp_range(anchor, lo, hi);
  } else if (r.enabled && !memory.double_click_gesture &&
             (r.held || r.clicked || r.drag_stopped) && ImGui::IsMousePosValid()) {
    const float length = track_right - track_left;
    double t = length > 0 ? (io.MousePos.x - track_left) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    v = snap_step(lo + t * (hi - lo), lo, hi, step);
  }
  if (!r.held) memory.double_click_gesture = false;

  // Keyboard while focused.
  if (r.focused && r.enabled) {
    const double unit = step > 0 ? step : (hi - lo) / 100.0;
    double sum = 0;
    bool to_max = false, to_min = false;
    struct KeyMove {
      int key;
      double units;
    };
    const KeyMove moves[] = {{ImGuiKey_RightArrow, 1}, {ImGuiKey_UpArrow, 1},
                             {ImGuiKey_LeftArrow, -1}, {ImGuiKey_DownArrow, -1},
                             {ImGuiKey_PageUp, 10},    {ImGuiKey_PageDown, -10},
                             {ImGuiKey_End, 0},        {ImGuiKey_Home, 0}};
    for (const KeyMove& m : moves) {
      const int index = key_index(m.key);
      if (!key_pressed(index) || !no_modifiers()) continue;
      consume_key(index);
      memory.keys.push_back(index);
      if (m.key == ImGuiKey_End) {
        to_max = true;
      } else if (m.key == ImGuiKey_Home) {
        to_min = true;
      } else {
        sum += m.units * unit;
      }
    }
    for (int key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
      const int index = key_index(key);
      if (key_pressed(index)) memory.keys.push_back(index);
    }
    if (to_max) {
      v = hi;
    } else if (to_min) {
      v = lo;
    } else if (sum != 0) {
      const double base = std::isfinite(v) ? v : clamp_range(anchor, lo, hi);
      v = snap_step(base + sum, lo, hi, step);
    }
  }

  value = static_cast<float>(v);
  r.changed = !(std::fabs(value - entry) <= 1.1920929e-7f) && !(std::isnan(value) && std::isnan(entry));
  memory.held = r.held;
  memory.focused = r.focused && r.enabled;
  ctx.store().insert(slider_memory_key(id), memory);

  record_access(ctx, "slider", label, r.enabled, false, shortest_text(value));
  if (!visible) return r;

  // Paint.
  ImDrawList* dl = window->DrawList;
  const float c = (bb.Min.y + bb.Max.y) * 0.5f;
  auto x_of = [&](double x) {
    if (!(hi > lo) || std::isnan(x)) return track_left;
    const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
    return static_cast<float>(track_left + t * (track_right - track_left));
  };
  dl->AddRectFilled(ImVec2(track_left, c - 2), ImVec2(track_right, c + 2),
                    faded(p[C::border_strong]), 2.0f);
  const float ax = x_of(clamp_range(anchor, lo, hi)), vx = x_of(value);
  const float span_left = std::min(ax, vx), span_right = std::max(ax, vx);
  if (span_right - span_left > 0) {
    dl->AddRectFilled(ImVec2(span_left, c - 2), ImVec2(span_right, c + 2), faded(accent), 2.0f);
  }
  const ImVec2 handle(vx, c);
  if (r.hovered || r.held) {
    auto scaled = [](std::uint8_t ch) { return static_cast<std::uint8_t>(std::lround(ch * 0.18)); };
    const Colour halo{scaled(accent.r), scaled(accent.g), scaled(accent.b), scaled(accent.a)};
    dl->AddCircleFilled(handle, 12, faded(halo), 32);
  }
  const Colour shadow{0, 0, 0, static_cast<std::uint8_t>(p.dark ? 90 : 36)};
  dl->AddCircleFilled(ImVec2(handle.x, handle.y + 1), 9.5f, faded(shadow), 32);
  dl->AddCircleFilled(handle, 9, faded(p[C::card]), 32);
  dl->AddCircleFilled(handle, 7, faded(accent), 32);
  paint_focus_ring(p, r);
  return r;
}

// ---- value field ---------------------------------------------------------------

bool numeric_field_editing(Context& ctx, Id id) { return ctx.store().contains<EditBuffer>(id); }

FieldResponse kit_numeric_field(Context& ctx, Id id, const Formatter& formatter, float& value,
                                float cell_width, float min, float max, float scale,
                                const Palette& p, std::string_view label) {
  FieldResponse r;
  r.id = id;
  r.enabled = !ui_disabled();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float height = std::max(18.0f * scale, 28.0f);
  const FontId font = font_id(ctx, 13.0f * text_scale(ctx), kProportional);
  const bool percent = percent_probe(formatter, max);
  const auto format = [&](float x) { return formatter ? formatter(x) : shortest_text(x); };

  if (auto buffer = ctx.store().get<EditBuffer>(id)) {
    const Id dirty_id = dirty_key(id);
    const int escape = key_index(ImGuiKey_Escape);
    if (key_pressed(escape) && (buffer->activated || buffer->first_frame ||
                                ImGui::GetActiveID() == id)) {
      consume_key(escape);
      ctx.store().remove(id);
      ctx.store().remove(dirty_id);
      if (ImGui::GetActiveID() == id) ImGui::ClearActiveID();
      r.cancelled = true;
      r.lost_focus = true;
      // Drawn in display mode below.
    } else {
      ImGui::PushOverrideID(id);
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                          ImVec2(6, std::max(0.0f, (28.0f - font.size) * 0.5f)));
      ImGui::SetNextItemWidth(cell_width);
      if (buffer->first_frame) {
        ImGui::SetKeyboardFocusHere(0);
        buffer->first_frame = false;
      }
      // Tab ends a one-line edit; the kit's focus then moves on.
      const bool tab = buffer->activated && key_pressed(key_index(ImGuiKey_Tab));
      bool edited = false;
      {
        ScopedFont f(font);
        edited = ImGui::InputText("##edit", &buffer->text, ImGuiInputTextFlags_AutoSelectAll);
      }
      const ImGuiID input_id = ImGui::GetItemID();
      bool active = ImGui::IsItemActive();
      if (tab && active) {
        ImGui::ClearActiveID();
        active = false;
      }
      r.min = ImGui::GetItemRectMin();
      r.max = ImGui::GetItemRectMax();
      ImGui::PopStyleVar();
      ImGui::PopID();
      record_access(ctx, "field", label, r.enabled, false, buffer->text);
      (void)input_id;

      const auto stored_dirty = ctx.store().get<DirtyFlag>(dirty_id);
      const bool dirty = edited || (stored_dirty ? stored_dirty->dirty : buffer->text != format(value));
      if (active) buffer->activated = true;
      const bool lost = buffer->activated ? !active : ++buffer->frames_waiting > 3;
      if (lost) {
        if (dirty) {
          if (auto n = numeric_input_filter(buffer->text)) {
            double x = *n;
            if (percent) x /= 100.0;
            const float next = static_cast<float>(clamp_range(x, min, max));
            if (next != value || std::isnan(value)) {
              value = next;
              r.changed = r.committed = true;
            }
          }
        }
        ctx.store().remove(id);
        ctx.store().remove(dirty_id);
        r.lost_focus = true;
        return r;
      }
      ctx.store().insert(id, *buffer);
      ctx.store().insert(dirty_id, DirtyFlag{dirty});
      r.editing = true;
      r.focused = true;
      return r;
    }
  }

  // Display mode.
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + cell_width, pos.y + height));
  ImGui::ItemSize(bb.GetSize());
  r.min = bb.Min;
  r.max = bb.Max;
  const bool visible = ImGui::ItemAdd(bb, id);
  bool hovered = false, held = false;
  if (visible) {
    ImGui::ButtonBehavior(bb, id, &hovered, &held);
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }
  r.held = held && r.enabled;
  r.focused = focus::item(ctx, id, r.enabled);
  const std::string text = format(value);
  bool start = false;
  if (r.enabled && !r.cancelled) {
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      start = true;
      r.double_clicked = true;
    }
    if (r.focused) {
      for (int key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Space}) {
        const int index = key_index(key);
        if (key_pressed(index)) {
          consume_key(index);
          start = true;
        }
      }
    }
  }
  if (start) {
    EditBuffer buffer;
    buffer.text = percent ? shortest_text(value * 100.0f) + "%" : shortest_text(value);
    ctx.store().insert(id, buffer);
    ctx.store().insert(dirty_key(id), DirtyFlag{false});
    r.editing = true;
    ctx.request_repaint();
  }
  record_access(ctx, "field", label, r.enabled, false, text);
  if (!visible) return r;

  ImDrawList* dl = window->DrawList;
  const ImVec2 ts = text_size(font, text);
  const float pill_w = std::min(ts.x + 16, cell_width);
  const float pill_left = std::max(bb.Max.x - ts.x - 16, bb.Min.x);
  const float pill_h = 24 * std::min(scale, 1.5f);
  const float cy = (bb.Min.y + bb.Max.y) * 0.5f;
  const ImVec2 pill_min(snap32(pill_left), snap32(cy - pill_h * 0.5f));
  const ImVec2 pill_max(snap32(pill_left + pill_w), snap32(cy + pill_h * 0.5f));
  const bool lit = (r.hovered && r.enabled) || holds_keyboard_focus(r);
  dl->AddRectFilled(pill_min, pill_max, faded(p[lit ? C::card_hover : C::inset]), 6.0f);
  if (font.face) {
    const Colour colour = r.enabled ? p[C::text] : p[C::text_muted];
    dl->AddText(font.face, font.size, ImVec2(snap32(pill_max.x - 8 - ts.x), snap32(cy - ts.y * 0.5f)),
                faded(colour), text.data(), text.data() + text.size());
  }
  paint_focus_ring(p, r);
  return r;
}

}  // namespace orvo::ui::kit
