#pragma once
// The UI kit: what every panel draws with, on top of Dear ImGui 1.86.
//
// A panel is a function of its state, called every frame. It takes the
// ui::Context, reads the palette once (`Palette::current(ctx)` or
// `Palette::for_mode`) and hands it to the kit's controls:
//
//   const kit::Palette p = kit::Palette::current(ctx);
//   if (kit::kit_button(ctx, p, kit::ButtonVariant::Primary, "Export", true).clicked) ...
//   kit::styled_label(kit::styled_text(kit::TextRole::caption, ctx, hint), p[kit::C::text_muted].u32());
//
// The layer under the controls (layer.h, store.h) gives ImGui what it lacks:
//  - a typed store per context (`ctx.store()`): any copyable value under an
//    ImGui id, found only under its own type. The palette, the two styles,
//    motion state and widget memory live there; nothing is written to disk.
//  - end-of-frame hooks by name (`add_frame_end_hook`), through ImGui's
//    context hooks: the motion sweep ("r69.motion.idle_gate") runs there.
//  - key consumption (`consume_key`): the first handler takes a key press,
//    later ones see the key up.
//  - the kit focus manager (`focus::`): ImGui's keyboard navigation stays
//    off; kit items register per window in drawing order, Tab and Shift+Tab
//    move through the window's list, Enter or Space press the focused item,
//    a focused item scrolls into view, `paint_focus_ring` shows it.
//  - accessibility: controls report a node (role, label, value, enabled,
//    selected, rectangle) to the sink the frame set (`set_access_sink`).
//
// Looks: palette.h (36 colours by index; skins carbon, riso, sumi;
// install_palette), style.h (the palette as ImGui style plus the kit's own
// states, shadows and text styles; a dark and a light copy), fonts.h
// (families at sizes from a static atlas; text roles), motion.h (eased
// transitions that repaint only while something moves), controls.h,
// numeric.h (the slider, the value field and the number formatters).
//
// Everything runs on the frame thread inside the ImGui frame, except where a
// header says otherwise.

#include "ui/kit/controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/layer.h"
#include "ui/kit/motion.h"
#include "ui/kit/numeric.h"
#include "ui/kit/palette.h"
#include "ui/kit/store.h"
#include "ui/kit/style.h"
