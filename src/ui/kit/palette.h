#pragma once
// The palette: 36 colours by index and role, and whether the palette is
// dark. Three skins build one each (carbon and sumi dark, riso light);
// `install_palette` stores one in the context and restyles ImGui from it;
// panels read it every frame with `Palette::for_mode` or `Palette::current`
// and hand it to the kit's controls. Colours are named by index (the `C`
// names below), never as literal colours.

#include <array>
#include <cstdint>
#include <optional>

namespace orvo::ui {
class Context;
}

namespace orvo::ui::kit {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  static constexpr Colour rgb(std::uint32_t rrggbb) {
    return {static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
            static_cast<std::uint8_t>(rrggbb), 255};
  }
  static constexpr Colour transparent() { return {0, 0, 0, 0}; }
  // ImGui's packed colour (IM_COL32).
  constexpr std::uint32_t u32() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
  }
  constexpr std::uint32_t rgb24() const {
    return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | std::uint32_t{b};
  }
  bool operator==(const Colour&) const = default;
};

// The palette colours by index.
namespace C {
enum : std::uint8_t {
  panel = 0, hover, deep, surface, border, line, text, text_secondary, text_muted, accent,
  accent_hover, accent_pressed, on_accent, link, deep_alt, separator, selected, selection_stroke,
  focus_outline, focus_gap, danger_text, danger, on_danger, warning, success, card, card_hover,
  card_pressed, control, control_hover, control_pressed, inset, window, border_strong, marker,
  window_stroke,
};
inline constexpr int count = 36;
}  // namespace C

enum class Skin : std::uint8_t { carbon = 0, riso = 1, sumi = 2 };
// "carbon", "riso", "sumi"; from_name gives none for any other text.
const char* skin_name(Skin skin);
std::optional<Skin> skin_from_name(const char* name);

struct Palette {
  std::array<Colour, C::count> colours{};
  bool dark = true;

  Colour operator[](std::size_t index) const { return colours[index]; }
  bool operator==(const Palette&) const = default;

  // The palette of a skin (an index 0..2; any other index gives carbon).
  static Palette for_skin(std::uint8_t skin);
  static Palette for_skin(Skin skin) { return for_skin(static_cast<std::uint8_t>(skin)); }
  // The installed palette, else the built-in dark (carbon) or light (riso)
  // one with its flag equal to `dark`.
  static Palette for_mode(Context& ctx, bool dark);
  // for_mode with the dark flag of the theme the context's preference picks.
  static Palette current(Context& ctx);
  // install_palette with the reduced-motion state in force.
  static void install(Context& ctx, const Palette& palette);
  // A readable text colour on `fill`: on_accent when it reaches 4.5:1, else
  // near-black #141416 or near-white #f4f4f5, whichever contrasts more.
  Colour text_on(Colour fill) const;
};

// The WCAG 2 contrast ratio of two colours (alpha ignored).
double contrast_ratio(Colour a, Colour b);
double relative_luminance(Colour c);

// The theme the context draws in: the user's preference, and what the
// system reported (none when it reported nothing; the fallback is dark).
enum class ThemePreference : std::uint8_t { dark, light, system };
void set_theme_preference(Context& ctx, ThemePreference preference);
void set_system_theme(Context& ctx, std::optional<bool> dark);
// The dark flag of the theme the preference picks.
bool theme_is_dark(Context& ctx);

// Installs a palette: reduced motion to the motion model, both ImGui styles
// (dark and light) restyled from the palette, the one of the current theme
// made ImGui's style, and the palette stored for `for_mode`. The last
// install wins.
void install_palette(Context& ctx, const Palette& palette, bool reduced_motion);

// The store key of the installed palette.
std::uint32_t palette_key();

}  // namespace orvo::ui::kit
