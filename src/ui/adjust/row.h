#pragma once
// One develop adjustment as a row: its label, its value field and, below
// them, its slider. The develop panels call `kit_adjust_param_row` once per
// parameter per frame with the record they show; every change comes back as
// an event carrying the complete new record, the row's id and whether the
// gesture ended. While one row owns a gesture the gate disables the others.
//
//   std::vector<AdjustRowEvent> events;
//   kit_adjust_param_row(ctx, params, FieldKind::Exposure, gate, events);
//   for (auto& e : events) if (auto* edit = std::get_if<AdjustRowEdit>(&e)) ...
//
// The row keeps nothing between frames: the value field's buffer lives in the
// kit's store, the gate and the record belong to the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/adjust/field.h"
#include "ui/kit/numeric.h"

namespace orvo::ui {
class Context;
}

namespace orvo::ui::adjust {

// The develop module's gesture gate. A row is enabled when `open` is set,
// or when a row owns the gesture (owner kind 0) and that row is this one.
struct AdjustRowGate {
  std::uint8_t owner_kind = 1;  // 0: a row owns the current gesture
  std::uint64_t owner_row = 0;
  bool open = true;
  // Whether the gate names the row `row` as the gesture's owner.
  bool names(std::uint64_t row) const { return owner_kind == 0 && owner_row == row; }
  bool enables(std::uint64_t row) const { return open || names(row); }
};

struct AdjustRowEdit {
  RenderContractParams params;  // the caller's record with the new value written
  std::uint64_t row_id = 0;
  std::uint64_t owner_id = 0;  // the interaction owner, else the slider's widget id
  bool final = false;          // the gesture ends in this frame
};
struct AdjustRowGestureEnd {
  std::uint64_t row_id = 0;
};
using AdjustRowEvent = std::variant<AdjustRowEdit, AdjustRowGestureEnd>;

// The row's id: a stable hash of "develop." and the field's identifier text.
std::uint64_t row_id(const Field& field);

// The frame's input that ends a row's gesture. The row's own owner kind is 0.
struct RowGestureContext {
  AdjustRowGate gate;
  std::uint64_t row_id = 0;
};
// True when a drag on the control stopped in this frame, it was
// double-clicked, it lost the keyboard focus, or an arrow, Home, End, Page Up,
// Page Down or Enter key came up while it had the focus or the gate names the
// row as the gesture's owner.
bool row_gesture_finished(const RowGestureContext& ctx, const kit::SliderResponse& r);
bool row_gesture_finished(const RowGestureContext& ctx, const kit::FieldResponse& r);

// Accent colours of the HSL rows' fill, by component.
inline constexpr kit::Colour kHueAccent = kit::Colour::rgb(0x608EF5);
inline constexpr kit::Colour kSaturationAccent = kit::Colour::rgb(0xEC70A4);
inline constexpr kit::Colour kLuminanceAccent = kit::Colour::rgb(0xF0B43C);

// Draws one adjustment row. `anchor` replaces the neutral value as the
// slider's anchor; `label` replaces the translated label key.
void kit_adjust_param_row(Context& ctx, const RenderContractParams& params, const Field& field,
                          const AdjustRowGate& gate, std::vector<AdjustRowEvent>& events,
                          std::optional<float> anchor = std::nullopt,
                          std::optional<std::string_view> label = std::nullopt);

// Asks the first row drawn whose field has this label key (compared exactly)
// to take the keyboard focus and scroll itself into view.
void request_row_focus(Context& ctx, std::string label_key);
// Asks the row of exactly this field to do the same.
void request_row_focus(Context& ctx, const Field& field);

}  // namespace orvo::ui::adjust
