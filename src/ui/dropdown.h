#pragma once
// A plain drop-down: the current option on a control-coloured field with an
// arrow, its options in a popup. It takes the width its longest option
// needs, registers with the kit focus manager and reports itself as a
// "combobox" node whose value is the current option.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ui/kit/controls.h"
#include "ui/kit/palette.h"

namespace orvo::ui {

class Context;

// `selected` is read and written: a choice in the popup replaces it (an
// index past the options shows an empty field). `label` names the control
// (its id and its accessible name); it is not drawn.
kit::Response kit_dropdown_plain(Context& ctx, const kit::Palette& palette, std::string_view label,
                                 std::size_t& selected, std::span<const std::string> options);

}  // namespace orvo::ui
