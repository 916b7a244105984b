#include "ui/adjust/row.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app_core/i18n/i18n.h"
#include "ui/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/layer.h"
#include "ui/kit/palette.h"
#include "ui/kit/style.h"

namespace orvo::ui::adjust {
namespace {

const kit::Id kFocusLabelKey = kit::hash_id("orvo.adjust.row_focus.label");
const kit::Id kFocusFieldKey = kit::hash_id("orvo.adjust.row_focus.field");

struct LabelRequest {
  std::string key;
};
struct FieldRequest {
  Field field;
};

constexpr int kGestureKeys[] = {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow,
                                ImGuiKey_DownArrow, ImGuiKey_Home,       ImGuiKey_End,
                                ImGuiKey_PageUp,    ImGuiKey_PageDown,   ImGuiKey_Enter,
                                ImGuiKey_KeyPadEnter};

// A gesture key came up this frame without anyone having taken it.
bool gesture_key_released() {
  for (int key : kGestureKeys) {
    const int index = kit::key_index(key);
    if (index >= 0 && ImGui::IsKeyReleased(index)) return true;
  }
  return false;
}

kit::Colour accent_of(const Field& field, const kit::Palette& p) {
  if (field.kind != FieldKind::Hsl) return p[kit::C::accent];
  switch (field.component) {
    case HslComponent::Saturation: return kSaturationAccent;
    case HslComponent::Luminance: return kLuminanceAccent;
    default: return kHueAccent;
  }
}

std::string translated(std::string_view key) {
  register_adjust_texts();
  return i18n::translate_in(i18n::current_language(), key);
}

// The label in a cell of the given size, vertically centred and clipped.
void label_cell(Context& ctx, const kit::Palette& p, const std::string& text, float width, float height) {
  const kit::StyledText styled = kit::styled_text(kit::TextRole::label, ctx, text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  if (!styled.font.face) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 ts = styled.font.face->CalcTextSizeA(styled.font.size, FLT_MAX, 0, text.c_str());
  const ImVec4 clip(pos.x, pos.y, pos.x + width, pos.y + height);
  ImVec4 colour = ImGui::ColorConvertU32ToFloat4(p[kit::C::text_secondary].u32());
  colour.w *= ImGui::GetStyle().Alpha;
  dl->AddText(styled.font.face, styled.font.size,
              ImVec2(pos.x, std::round(pos.y + (height - ts.y) * 0.5f)),
              ImGui::ColorConvertFloat4ToU32(colour), text.c_str(), nullptr, 0, &clip);
}

}  // namespace

std::uint64_t row_id(const Field& field) {
  // FNV-1a, 64 bits: stable across frames and runs.
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  mix("develop.");
  mix(field.id_text());
  return h;
}

bool row_gesture_finished(const RowGestureContext& ctx, const kit::SliderResponse& r) {
  if (r.drag_stopped || r.double_clicked || r.lost_focus) return true;
  if (r.focused && r.key_released) return true;
  if (r.focused || ctx.gate.names(ctx.row_id)) return r.key_released || gesture_key_released();
  return false;
}

bool row_gesture_finished(const RowGestureContext& ctx, const kit::FieldResponse& r) {
  if (r.lost_focus || r.double_clicked) return true;
  if (r.focused || ctx.gate.names(ctx.row_id)) return gesture_key_released();
  return false;
}

void request_row_focus(Context& ctx, std::string label_key) {
  ctx.store().insert(kFocusLabelKey, LabelRequest{std::move(label_key)});
  ctx.request_repaint();
}

void request_row_focus(Context& ctx, const Field& field) {
  ctx.store().insert(kFocusFieldKey, FieldRequest{field});
  ctx.request_repaint();
}

void kit_adjust_param_row(Context& ctx, const RenderContractParams& params, const Field& field,
                          const AdjustRowGate& gate, std::vector<AdjustRowEvent>& events,
                          std::optional<float> anchor, std::optional<std::string_view> label) {
  const kit::Palette p = kit::Palette::current(ctx);
  const auto [min, max] = field.range();
  const double step = field.step();
  const std::uint64_t rid = row_id(field);
  float v = field.read(params);
  const bool enabled = gate.enables(rid);

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::PushOverrideID(kit::hash_id(rid, window->IDStack.back()));
  ImGui::BeginDisabled(!enabled);
  const std::string text = label ? std::string(*label) : translated(field.label_key());
  const float s = kit::text_scale(ctx);
  const float avail = ImGui::GetContentRegionAvail().x;
  const kit::Formatter formatter = [&field](float x) { return field.value_text(x); };
  const kit::Id field_id = ImGui::GetID("value");
  float cell = v;
  kit::FieldResponse value_field;
  const float row_top = ImGui::GetCursorScreenPos().y;
  float header_bottom = row_top;
  if (72 * s + 8 + 104 * s > avail) {
    // Stacked: the label on a line of its own, the value field below.
    kit::styled_label(kit::styled_text(kit::TextRole::label, ctx, text),
                      ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(p[kit::C::text_secondary].u32())));
    value_field = kit::kit_numeric_field(ctx, field_id, formatter, cell, avail, min, max, s, p, text);
    header_bottom = value_field.max.y;
  } else {
    const float label_width = std::max(avail - 72 * s - 8, 1.0f);
    label_cell(ctx, p, text, label_width, 28);
    ImGui::SameLine(0, 8);
    value_field = kit::kit_numeric_field(ctx, field_id, formatter, cell,
                                         std::max(ImGui::GetContentRegionAvail().x, 1.0f), min, max,
                                         s, p, text);
    header_bottom = std::max(value_field.max.y, row_top + 28);
  }
  // The slider 4 below the header.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, header_bottom + 4));

  const bool full_label = field.kind == FieldKind::Hsl || field.kind == FieldKind::LutStrength;
  const std::string slider_label = full_label ? field.display_label() : text;
  float slider_value = v;
  const float slider_anchor = std::clamp(anchor.value_or(field.neutral_value()), min, max);
  const kit::SliderResponse slider = kit::kit_slider(ctx, p, slider_label, slider_value, min, max,
                                                     slider_anchor, step, accent_of(field, p));
  if (slider.changed) {
    v = slider_value;
  } else if (value_field.committed) {
    v = cell;
  }

  // Focus requests: the first matching row drawn takes them.
  auto take_focus = [&] {
    kit::focus::request(ctx, slider.id);
    ImGui::ScrollToRect(window, ImRect(slider.min, slider.max),
                        ImGuiScrollFlags_AlwaysCenterY | ImGuiScrollFlags_KeepVisibleEdgeX);
  };
  if (auto request = ctx.store().get<LabelRequest>(kFocusLabelKey);
      request && request->key == field.label_key()) {
    ctx.store().remove(kFocusLabelKey);
    take_focus();
  }
  if (auto request = ctx.store().get<FieldRequest>(kFocusFieldKey); request && request->field == field) {
    ctx.store().remove(kFocusFieldKey);
    take_focus();
  }

  if (full_label) {
    kit::kit_hover_text(ctx, slider, slider_label);
  } else if (field.kind == FieldKind::Distortion) {
    kit::kit_hover_text(ctx, slider, translated("develop.distortionGeometryUnsupported"));
  }
  ImGui::EndDisabled();
  ImGui::PopID();

  const RowGestureContext gesture{gate, rid};
  const bool slider_finished = row_gesture_finished(gesture, slider);
  const bool field_finished = row_gesture_finished(gesture, value_field);
  const bool changed = slider.changed || value_field.committed;
  auto edit = [&](bool final) {
    AdjustRowEdit e;
    e.params = params;
    field.write(e.params, v);
    e.row_id = rid;
    const ImGuiID active = ImGui::GetActiveID();
    e.owner_id = active != 0 && GImGui->ActiveIdWindow == window ? active : slider.id;
    e.final = final;
    events.emplace_back(std::move(e));
  };
  if (slider_finished) {
    if (changed) {
      edit(true);
    } else if (gate.names(rid)) {
      events.emplace_back(AdjustRowGestureEnd{rid});
    }
  } else if (value_field.committed) {
    edit(true);
  } else if (changed) {
    edit(field_finished);
  } else if (field_finished && gate.names(rid)) {
    events.emplace_back(AdjustRowGestureEnd{rid});
  }
}

}  // namespace orvo::ui::adjust
