#include "ui/kit/palette.h"

#include <cmath>
#include <cstring>

#include "ui/context.h"
#include "ui/kit/motion.h"
#include "ui/kit/style.h"

namespace orvo::ui::kit {
namespace {

// The skin tones: one colour per skin (carbon, riso, sumi), 0xRRGGBB.
struct Tone {
  std::uint32_t skin[3];
};
namespace T {
enum : std::uint8_t {
  base, raised, card, card_hover, card_pressed, control, control_hover, control_pressed, deep,
  window, border, line, border_strong, text, text_secondary, text_muted, accent, accent_hover,
  accent_pressed, on_accent, accent_line, accent_soft, marker, danger_text, danger, warning,
  success, white,
};
}
constexpr Tone kTones[] = {
    {{0x1e1f24, 0xf4eedf, 0x1a1817}},  // base
    {{0x2a2c33, 0xeae3d0, 0x262322}},  // raised
    {{0x2a2c33, 0xffffff, 0x272423}},  // card
    {{0x343640, 0xf7f3e8, 0x322e2d}},  // card_hover
    {{0x3d404b, 0xece5d2, 0x3b3736}},  // card_pressed
    {{0x353841, 0xdce4dc, 0x35312f}},  // control
    {{0x40444f, 0xcfd9d0, 0x403b39}},  // control_hover
    {{0x4a4e5a, 0xc2cdc4, 0x4a4543}},  // control_pressed
    {{0x15161a, 0xe8dfca, 0x110f0e}},  // deep
    {{0x25272d, 0xf8f4e8, 0x221f1e}},  // window
    {{0x33353d, 0xe3dac5, 0x302c2a}},  // border
    {{0x7a7e8d, 0x7a7060, 0x7c7671}},  // line
    {{0x484b57, 0xb5ab97, 0x4a4543}},  // border_strong
    {{0xf4f4f5, 0x2a2622, 0xf4f1ee}},  // text
    {{0xc6c7d1, 0x564c42, 0xc8c1bc}},  // text_secondary
    {{0x9b9dab, 0x62584d, 0xa59e99}},  // text_muted
    {{0x5e8cff, 0x00606f, 0x5fc0b2}},  // accent
    {{0x769eff, 0x005160, 0x78cfc2}},  // accent_hover
    {{0x8aaeff, 0x00434f, 0x8fdcd0}},  // accent_pressed
    {{0x101216, 0xffffff, 0x0f1a19}},  // on_accent
    {{0x8aaeff, 0x00606f, 0x5fc0b2}},  // accent_line
    {{0x25324f, 0xd5e9e6, 0x1a302e}},  // accent_soft
    {{0x5e8cff, 0xd23a5c, 0x5fc0b2}},  // marker
    {{0xff9a92, 0xa32c25, 0xff9a92}},  // danger_text
    {{0xb3261e, 0xa32c25, 0xb3261e}},  // danger
    {{0xe8b44f, 0x765000, 0xe8b44f}},  // warning
    {{0x72c69e, 0x216747, 0x72c69e}},  // success
    {{0xffffff, 0xffffff, 0xffffff}},  // white (not a skin tone: colour 22 in every skin)
};

// The tone of each palette colour, by index.
constexpr std::uint8_t kToneOf[C::count] = {
    T::base,          T::raised,        T::deep,        T::card,           T::border,
    T::line,          T::text,          T::text_secondary, T::text_muted,  T::accent,
    T::accent_hover,  T::accent_pressed, T::on_accent,  T::accent_line,    T::deep,
    T::line,          T::accent_soft,   T::accent,      T::accent,         T::base,
    T::danger_text,   T::danger,        T::white,       T::warning,        T::success,
    T::card,          T::card_hover,    T::card_pressed, T::control,       T::control_hover,
    T::control_pressed, T::deep,        T::window,      T::border_strong,  T::marker,
    T::border,
};

struct Theme {
  ThemePreference preference = ThemePreference::dark;
  std::optional<bool> system_dark;
};

const Id kThemeKey = hash_id("orvo.kit.theme");

double linear(std::uint8_t c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double ratio_of(double l1, double l2) {
  return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

}  // namespace

const char* skin_name(Skin skin) {
  switch (skin) {
    case Skin::carbon:
      return "carbon";
    case Skin::riso:
      return "riso";
    case Skin::sumi:
      return "sumi";
  }
  return "carbon";
}

std::optional<Skin> skin_from_name(const char* name) {
  for (Skin s : {Skin::carbon, Skin::riso, Skin::sumi}) {
    if (name && std::strcmp(name, skin_name(s)) == 0) return s;
  }
  return std::nullopt;
}

std::uint32_t palette_key() {
  static const Id key = hash_id("orvo.kit.palette");
  return key;
}

Palette Palette::for_skin(std::uint8_t skin) {
  if (skin > 2) skin = 0;
  Palette p;
  for (int i = 0; i < C::count; ++i) p.colours[i] = Colour::rgb(kTones[kToneOf[i]].skin[skin]);
  p.dark = skin != static_cast<std::uint8_t>(Skin::riso);
  return p;
}

Palette Palette::for_mode(Context& ctx, bool dark) {
  if (auto installed = ctx.store().get<Palette>(palette_key())) return *installed;
  Palette p = for_skin(dark ? Skin::carbon : Skin::riso);
  p.dark = dark;
  return p;
}

Palette Palette::current(Context& ctx) { return for_mode(ctx, theme_is_dark(ctx)); }

void Palette::install(Context& ctx, const Palette& palette) {
  install_palette(ctx, palette, motion::reduced_motion(ctx));
}

double relative_luminance(Colour c) {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast_ratio(Colour a, Colour b) {
  return ratio_of(relative_luminance(a), relative_luminance(b));
}

Colour Palette::text_on(Colour fill) const {
  const Colour on = colours[C::on_accent];
  if (contrast_ratio(on, fill) >= 4.5) return on;
  const double l = relative_luminance(fill);
  const double dark_ratio = ratio_of(l, 0.0070696161052896216);
  const double light_ratio = ratio_of(l, 0.9052703602595934);
  return dark_ratio >= light_ratio ? Colour::rgb(0x141416) : Colour::rgb(0xf4f4f5);
}

void set_theme_preference(Context& ctx, ThemePreference preference) {
  ctx.store().with<Theme>(kThemeKey, [&](Theme& t) { t.preference = preference; });
  make_theme_style_current(ctx);
}

void set_system_theme(Context& ctx, std::optional<bool> dark) {
  ctx.store().with<Theme>(kThemeKey, [&](Theme& t) { t.system_dark = dark; });
  make_theme_style_current(ctx);
}

bool theme_is_dark(Context& ctx) {
  const Theme t = ctx.store().get<Theme>(kThemeKey).value_or(Theme{});
  switch (t.preference) {
    case ThemePreference::dark:
      return true;
    case ThemePreference::light:
      return false;
    case ThemePreference::system:
      return t.system_dark.value_or(true);  // the fallback theme is dark
  }
  return true;
}

void install_palette(Context& ctx, const Palette& palette, bool reduced_motion) {
  motion::set_reduced_motion(ctx, reduced_motion);
  restyle(ctx, palette, reduced_motion);
  ctx.store().insert(palette_key(), palette);
}

}  // namespace orvo::ui::kit
