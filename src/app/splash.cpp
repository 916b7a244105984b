#include "app/splash.h"

#include <SDL2/SDL_ttf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>

#include "app/feature_assembly.h"
#include "app/fonts.h"
#include "app/splash_image.h"
#include "app_core/i18n/i18n.h"
#include "core/log.h"

namespace orvo::app {
namespace {

constexpr const char* kNativeTarget = "orvo_app::splash::native";

std::string_view splash_key(std::string_view key) {
  if (key == "loading.timeout") return "startup.timeout";
  if (key == "loading.stage.fontInit") return "startup.fontInit";
  if (key == "loading.stage.fontReady") return "startup.fontReady";
  if (key == "loading.stage.webglReady") return "startup.gpuReady";
  return key;
}

std::string translate_or_starting(i18n::Language language, std::string_view key) {
  std::string text = i18n::translate_in(language, key);
  if (text == key) text = i18n::translate_in(language, "loading.starting");
  return text;
}

SDL_Color colour_of(std::uint32_t rgb) {
  return SDL_Color{static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                   static_cast<Uint8>(rgb), 255};
}

int px(double units, double s) { return static_cast<int>(std::lround(units * s)); }

}  // namespace

Skin skin_from_settings(const Settings& settings) {
  auto parse = [](std::string_view name) -> std::optional<Skin> {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "carbon" || lower == "dark") return Skin::Carbon;
    if (lower == "riso") return Skin::Riso;
    if (lower == "sumi") return Skin::Sumi;
    return std::nullopt;
  };
  if (auto it = settings.extra.find(kSkinModeKey); it != settings.extra.end()) {
    if (auto s = it->second.as_string()) {
      if (auto skin = parse(*s)) return *skin;
    }
  }
  return parse(settings.skin).value_or(Skin::Carbon);
}

std::string_view skin_name(Skin skin) {
  switch (skin) {
    case Skin::Riso:
      return "Riso";
    case Skin::Sumi:
      return "Sumi";
    default:
      return "Carbon";
  }
}

SplashPalette splash_palette(Skin skin) {
  switch (skin) {
    case Skin::Riso:
      return {{0xF4EFE6, 0xD9CFBF, 0xE8E0D2, 0xE2D8C8, 0xD8CFBF, 0xC9BEAC, 0x1F1A14, 0x4A4238,
               0x7A6F60, 0xD2452C}};
    case Skin::Sumi:
      return {{0x0E1013, 0x262B33, 0x181B20, 0x1D2127, 0x232830, 0x2E343D, 0xE9EDF2, 0xAAB2BD,
               0x7D8692, 0x6EA8D8}};
    default:
      return {{0x141414, 0x2E2E2E, 0x1F1F1F, 0x262626, 0x2C2C2C, 0x363636, 0xF2F2F2, 0xB8B8B8,
               0x8A8A8A, 0xE0823A}};
  }
}

SplashGeometry splash_geometry(int sw, int sh, double s) {
  s = std::max(s, 1.0);
  double width = std::min(std::max(sw / s - 48.0, 240.0), 520.0);
  const double alt = std::max((sh / s - 80.0 - 180.0) * 1.6, 240.0);
  if (alt < width) width = alt;
  const double height = width * 0.625 + 180.0;
  SplashGeometry g;
  g.width = static_cast<int>(std::lround(width * s));
  g.height = static_cast<int>(std::lround(height * s));
  g.left = (sw - g.width) / 2;
  g.top = (sh - g.height) / 2;
  return g;
}

SplashButtons layout_splash_buttons(double w, double h, StartupPhase phase) {
  SplashButtons b;
  b.cancel = {w - 184, h - 40, w - 32, h - 12};
  b.diagnostics = {32, h - 76, std::min(w - 64, 240.0) + 32, h - 48};
  b.diagnostics_visible = phase == StartupPhase::Failed;
  b.cancel_key = phase == StartupPhase::Failed ? "startup.quit" : "startup.cancel";
  return b;
}

double picture_band_height(double w, double h, StartupPhase phase) {
  const double c = (phase == StartupPhase::Fallback || phase == StartupPhase::Failed) ? 375 : 180;
  return std::min(std::max(h - c, 0.0), 0.625 * w);
}

std::string splash_text(i18n::Language language, std::string_view key) {
  return translate_or_starting(language, splash_key(key));
}

std::string failure_cause_text(i18n::Language language, StartupCause cause) {
  std::string text = translate_or_starting(language, cause_key(cause));
  const std::string_view code = support_code(cause);
  std::size_t at = 0;
  while ((at = text.find("{code}", at)) != std::string::npos) {
    text.replace(at, 6, code);
    at += code.size();
  }
  return text;
}

std::string splash_badge_text(i18n::Language language) {
  return "v" + i18n::release_label(kVersion, language);
}

std::string diagnostics_text(StartupCause cause) {
  return "Orvo Photo " + std::string(kVersion) + " | " + std::string(support_code(cause));
}

std::vector<std::uint8_t> blend_splash_picture(const SplashPicture& picture,
                                               std::uint32_t background) {
  std::vector<std::uint8_t> out(picture.rgba.size());
  const double bg[3] = {double((background >> 16) & 0xFF), double((background >> 8) & 0xFF),
                        double(background & 0xFF)};
  for (std::uint32_t r = 0; r < picture.height; ++r) {
    const double f = std::max(static_cast<double>(r) - 458.0, 0.0) / 191.0;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::size_t i = (std::size_t{r} * picture.width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const double v = std::round(f * bg[c] + (1.0 - f) * picture.rgba[i + c]);
        out[i + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
      out[i + 3] = 255;
    }
  }
  return out;
}

bool system_reduced_motion() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return true;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return true;
  const bool has_key = g_settings_schema_has_key(schema, "enable-animations");
  g_settings_schema_unref(schema);
  if (!has_key) return true;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  const bool animations = g_settings_get_boolean(settings, "enable-animations");
  g_object_unref(settings);
  return !animations;
}

// ---------------------------------------------------------------- window

std::expected<std::unique_ptr<SplashWindow>, std::string> SplashWindow::create(
    i18n::Language language, Skin skin, bool reduced_motion) {
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return std::unexpected("register startup window: " + std::string(SDL_GetError()));
  }
  if (!TTF_WasInit() && TTF_Init() != 0) {
    return std::unexpected("register startup window: " + std::string(TTF_GetError()));
  }
  std::unique_ptr<SplashWindow> w(new SplashWindow());
  w->language_ = language;
  w->palette_ = splash_palette(skin);
  w->reduced_motion_ = reduced_motion;
  float dpi = 96.0f;
  if (SDL_GetDisplayDPI(0, nullptr, &dpi, nullptr) != 0 || !(dpi > 0)) dpi = 96.0f;
  w->scale_ = std::max(static_cast<double>(dpi), 96.0) / 96.0;
  SDL_DisplayMode mode{};
  int sw = 1280, sh = 720;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    sw = mode.w;
    sh = mode.h;
  }
  w->screen_h_ = sh;
  const SplashGeometry g = splash_geometry(sw, sh, w->scale_);
  w->window_ =
      SDL_CreateWindow("Orvo Photo", g.left, g.top, g.width, g.height,
                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN);
  if (!w->window_) return std::unexpected("create startup window: " + std::string(SDL_GetError()));
  w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  if (!w->renderer_)
    return std::unexpected("create startup window: " + std::string(SDL_GetError()));

  // Fonts: the interface font of the splash's language.
  const FontSource fonts = system_font_source();
  const std::vector<std::string>* families = &ui_font_families();
  if (language == i18n::Language::SimplifiedChinese ||
      language == i18n::Language::TraditionalChinese) {
    families = &cjk_font_families();
  } else if (language == i18n::Language::Tamil) {
    families = &tamil_font_families();
  }
  if (auto face = fonts.find(*families, 80)) {
    w->ui_font_path_ = face->path.string();
    w->ui_font_index_ = face->index;
  }
  if (auto face = fonts.find(*families, 180); face) {
    w->ui_bold_path_ = face->path.string();
    w->ui_bold_index_ = face->index;
  } else if (auto bold = fonts.find(*families, 200)) {
    w->ui_bold_path_ = bold->path.string();
    w->ui_bold_index_ = bold->index;
  }
  if (auto face = fonts.find(ui_font_families(), 80)) {
    w->latin_font_path_ = face->path.string();
    w->latin_index_ = face->index;
  }
  if (auto face = fonts.find(ui_font_families(), 180); face) {
    w->latin_bold_path_ = face->path.string();
    w->latin_bold_index_ = face->index;
  } else if (auto bold = fonts.find(ui_font_families(), 200)) {
    w->latin_bold_path_ = bold->path.string();
    w->latin_bold_index_ = bold->index;
  }
  w->tamil_ = language == i18n::Language::Tamil;
  if (auto mono = fonts.find({"Noto Sans Mono", "DejaVu Sans Mono"}, 80))
    w->mono_font_path_ = mono->path.string();
  if (w->mono_font_path_.empty()) w->mono_font_path_ = w->ui_font_path_;
  if (w->ui_font_path_.empty())
    ORVO_LOG_WARN("orvo_app::splash", "no interface font found for the splash");

  SDL_SetWindowOpacity(w->window_,
                       1.0f);  // refused without a compositor: the splash then does not fade
  SDL_ShowWindow(w->window_);
  w->paint();
  return w;
}

SplashWindow::~SplashWindow() {
  for (auto& [key, f] : fonts_) TTF_CloseFont(f);
  if (picture_) SDL_DestroyTexture(picture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  // Let the window system see the window go before the next one appears.
  SDL_PumpEvents();
}

TTF_Font* SplashWindow::font(double size, bool semibold, bool mono, bool latin) {
  const int pt = std::max(1, px(size, scale_));
  const auto key = std::make_tuple(pt, semibold, mono, latin);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  TTF_Font* f = nullptr;
  const std::string& regular = latin ? latin_font_path_ : ui_font_path_;
  const std::string& bold = latin ? latin_bold_path_ : ui_bold_path_;
  const long regular_index = latin ? latin_index_ : ui_font_index_;
  const long bold_index = latin ? latin_bold_index_ : ui_bold_index_;
  if (mono) {
    f = TTF_OpenFont(mono_font_path_.c_str(), pt);
  } else if (semibold && !bold.empty()) {
    f = TTF_OpenFontIndex(bold.c_str(), pt, bold_index);
  } else if (!regular.empty()) {
    f = TTF_OpenFontIndex(regular.c_str(), pt, regular_index);
    if (f && semibold) TTF_SetFontStyle(f, TTF_STYLE_BOLD);
  }
  // Tamil needs shaping (HarfBuzz) with its script set.
  if (f && tamil_ && !latin && !mono) TTF_SetFontScriptName(f, "Taml");
  fonts_[key] = f;
  return f;
}

void SplashWindow::client_size(double& w, double& h) const {
  int pw = 0, ph = 0;
  SDL_GetRendererOutputSize(renderer_, &pw, &ph);
  w = pw / scale_;
  h = ph / scale_;
}

void SplashWindow::fill(const LogicalRect& r, std::uint32_t colour) {
  const SDL_Color c = colour_of(colour);
  SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, 255);
  SDL_Rect rect{px(r.left, scale_), px(r.top, scale_), px(r.right, scale_) - px(r.left, scale_),
                px(r.bottom, scale_) - px(r.top, scale_)};
  if (rect.w > 0 && rect.h > 0) SDL_RenderFillRect(renderer_, &rect);
}

// align: 0 left, 1 centre, 2 right.
namespace {

// Decodes one UTF-8 sequence at `i` (invalid bytes count as U+FFFD).
char32_t next_code_point(std::string_view t, std::size_t& i) {
  const auto b = static_cast<unsigned char>(t[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > t.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_ideograph(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFF00 && cp <= 0xFFEF);
}

}  // namespace

void SplashWindow::draw_text(std::string_view text, const LogicalRect& r, double size,
                             bool semibold, std::uint32_t colour, int align, bool wrap, bool mono) {
  const SDL_Rect box{px(r.left, scale_), px(r.top, scale_),
                     px(r.right, scale_) - px(r.left, scale_),
                     px(r.bottom, scale_) - px(r.top, scale_)};
  if (box.w <= 0 || box.h <= 0 || text.empty()) return;

  struct Run {
    TTF_Font* font;
    std::string text;
  };
  // Splits a line into runs of one font: the language's font, or the Latin
  // font for what it lacks.
  auto runs_of = [&](std::string_view line, double sz) {
    std::vector<Run> runs;
    TTF_Font* primary = font(sz, semibold, mono);
    TTF_Font* latin = mono ? nullptr : font(sz, semibold, false, true);
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t from = i;
      const char32_t cp = next_code_point(line, i);
      TTF_Font* f = primary;
      if (latin && primary && cp > 0x20 && !TTF_GlyphIsProvided32(primary, cp) &&
          TTF_GlyphIsProvided32(latin, cp)) {
        f = latin;
      }
      if (!f) f = latin;
      if (!runs.empty() && runs.back().font == f) {
        runs.back().text.append(line.substr(from, i - from));
      } else {
        runs.push_back({f, std::string(line.substr(from, i - from))});
      }
    }
    return runs;
  };
  auto width_of = [](const std::vector<Run>& runs) {
    int total = 0;
    for (const auto& run : runs) {
      int w = 0;
      if (run.font && TTF_SizeUTF8(run.font, run.text.c_str(), &w, nullptr) == 0) total += w;
    }
    return total;
  };

  // Lines: one, shrunk until it fits; or wrapped at spaces, line breaks and
  // between ideographs.
  std::vector<std::string> lines;
  if (!wrap) {
    for (; size > 7 && width_of(runs_of(text, size)) > box.w; size -= 0.5) {
    }
    lines.emplace_back(text);
  } else {
    std::vector<std::string> tokens;
    std::string token;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t from = i;
      const char32_t cp = next_code_point(text, i);
      if (cp == '\n') {
        tokens.push_back(std::move(token) + "\n");
        token.clear();
        continue;
      }
      if (is_ideograph(cp) && !token.empty()) {
        tokens.push_back(std::move(token));
        token.clear();
      }
      token.append(text.substr(from, i - from));
      if (cp == ' ' || is_ideograph(cp)) {
        tokens.push_back(std::move(token));
        token.clear();
      }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    std::string line;
    for (auto& t : tokens) {
      const bool hard_break = !t.empty() && t.back() == '\n';
      if (hard_break) t.pop_back();
      const std::string candidate = line + t;
      if (line.empty() || width_of(runs_of(candidate, size)) <= box.w) {
        line = candidate;
      } else {
        lines.push_back(line);
        line = t;
      }
      if (hard_break) {
        lines.push_back(line);
        line.clear();
      }
    }
    if (!line.empty()) lines.push_back(line);
  }

  TTF_Font* primary = font(size, semibold, mono);
  if (!primary) primary = font(size, semibold, false, true);
  if (!primary) return;
  const int skip = TTF_FontLineSkip(primary);
  SDL_RenderSetClipRect(renderer_, &box);
  int y = box.y;
  for (auto& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const auto runs = runs_of(line, size);
    const int w = width_of(runs);
    int x = box.x;
    if (align == 1) x = box.x + (box.w - w) / 2;
    if (align == 2) x = box.x + box.w - w;
    for (const auto& run : runs) {
      if (!run.font || run.text.empty()) continue;
      SDL_Surface* surface = TTF_RenderUTF8_Blended(run.font, run.text.c_str(), colour_of(colour));
      if (!surface) continue;
      // Runs of other fonts share the primary font's baseline.
      const int dy = TTF_FontAscent(primary) - TTF_FontAscent(run.font);
      if (SDL_Texture* tex = SDL_CreateTextureFromSurface(renderer_, surface)) {
        SDL_Rect dst{x, y + dy, surface->w, surface->h};
        SDL_RenderCopy(renderer_, tex, nullptr, &dst);
        SDL_DestroyTexture(tex);
      }
      x += surface->w;
      SDL_FreeSurface(surface);
    }
    y += skip;
    if (y >= box.y + box.h) break;
  }
  SDL_RenderSetClipRect(renderer_, nullptr);
}

void SplashWindow::install_picture(const SplashPicture& picture) {
  if (picture.width != kSplashWidth || picture.height != kSplashHeight) return;
  auto blended = blend_splash_picture(picture, palette_.p[0]);
  SDL_Texture* tex =
      SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                        static_cast<int>(picture.width), static_cast<int>(picture.height));
  if (!tex) return;
  SDL_SetTextureScaleMode(tex, SDL_ScaleModeBest);
  SDL_UpdateTexture(tex, nullptr, blended.data(), static_cast<int>(picture.width * 4));
  if (picture_) SDL_DestroyTexture(picture_);
  picture_ = tex;
  paint();
}

void SplashWindow::paint() {
  double w = 0, h = 0;
  client_size(w, h);
  const auto& p = palette_.p;
  const SDL_Color bg = colour_of(p[0]);
  SDL_SetRenderDrawColor(renderer_, bg.r, bg.g, bg.b, 255);
  SDL_RenderClear(renderer_);

  const double b = picture_band_height(w, h, phase_);
  if (picture_) {
    SDL_Rect dst{0, 0, px(w, scale_), px(b, scale_)};
    if (dst.h > 0) SDL_RenderCopy(renderer_, picture_, nullptr, &dst);
  } else {
    fill({0, 0, w, b}, p[2]);
    draw_text(splash_text(language_, "startup.imageFallback"), {32, b / 2, w - 32, b / 2 + 40}, 13,
              false, p[8], 1, true);
  }
  const double y = b + 24;
  draw_text("Orvo Photo", {32, y, w - 128, y + 26}, 18, true, p[6], 0, false);
  draw_text("Made by the Orvo Photo team", {32, y + 28, w - 32, y + 48}, 11, false, p[7], 0, false);
  fill({w - 106, y, w - 32, y + 24}, p[2]);
  draw_text(splash_badge_text(language_), {w - 106, y + 3, w - 32, y + 24}, 11, false, p[8], 1, false, true);

  fill({32, y + 64, w - 32, y + 68}, p[4]);
  fill({32, y + 64, (w - 64) * progress_ / 100.0 + 32, y + 68}, p[9]);
  draw_text(splash_text(language_, display_key_), {32, y + 76, w - 94, y + 120}, 12, false, p[7], 0,
            true);
  draw_text(std::to_string(progress_) + "%", {w - 84, y + 76, w - 32, y + 98}, 12, false, p[7], 2,
            false, true);

  if (phase_ == StartupPhase::Fallback || phase_ == StartupPhase::Failed) {
    const double P = y + 154;
    const bool failed = phase_ == StartupPhase::Failed;
    draw_text(splash_text(language_, failed ? "startup.failed" : "startup.recoveryTitle"),
              {32, y + 126, w - 32, y + 150}, 13, true, p[6], 0, false);
    if (!failed || cause_ != StartupCause::Dx12Compiler) {
      draw_text(splash_text(language_, failed ? "startup.failedBody" : "startup.recoveryBody"),
                {32, P, w - 32, P + std::max(h - y - 214, 32.0)}, 12, false, p[7], 0, true);
      const std::string detail =
          failed ? failure_cause_text(language_, cause_) : splash_text(language_, latest_key_);
      draw_text(detail, {32, h - 128, w - 32, h - 80}, 12, false, p[8], 0, true);
    } else {
      draw_text(failure_cause_text(language_, cause_),
                {32, P, w - 32, P + std::max(h - y - 234, 48.0)}, 12, false, p[8], 0, true);
    }
  }
  draw_text("© Orvo Photo team. All rights reserved.",
            {32, h - 38, std::max(w - 220, 80.0) + 32, h - 8}, 10, false, p[7], 0, true);

  // Buttons.
  const SplashButtons buttons = layout_splash_buttons(w, h, phase_);
  auto draw_button = [&](int id, const LogicalRect& r, std::string_view key) {
    fill(r, pressed_ == id ? p[1] : p[3]);
    const double mid = (r.top + r.bottom) / 2;
    draw_text(splash_text(language_, key), {r.left, mid - 9, r.right, mid + 11}, 12, true, p[6], 1,
              false);
    if (focus_ == id) fill({r.left, r.top, r.right, r.top + 2.0 / scale_}, p[6]);
  };
  draw_button(2, buttons.cancel, buttons.cancel_key);
  if (buttons.diagnostics_visible) draw_button(3, buttons.diagnostics, "startup.copyDiagnostics");
  SDL_RenderPresent(renderer_);
  painted_once_ = true;
}

SDL_Point SplashWindow::button_center(bool diagnostics) const {
  double w = 0, h = 0;
  client_size(w, h);
  const SplashButtons b = layout_splash_buttons(w, h, phase_);
  const LogicalRect& r = diagnostics ? b.diagnostics : b.cancel;
  return SDL_Point{px((r.left + r.right) / 2, scale_), px((r.top + r.bottom) / 2, scale_)};
}

void SplashWindow::activate(int button) {
  if (button == 2) {
    cancel_requested_ = true;
  } else if (button == 3 && phase_ == StartupPhase::Failed) {
    // A failed copy is tolerated silently.
    SDL_SetClipboardText(diagnostics_text(cause_).c_str());
  }
}

void SplashWindow::handle_event(const SDL_Event& e) {
  const Uint32 own = SDL_GetWindowID(window_);
  auto button_at = [&](int x, int y) {
    double w = 0, h = 0;
    client_size(w, h);
    const SplashButtons b = layout_splash_buttons(w, h, phase_);
    const double lx = x / scale_, ly = y / scale_;
    auto inside = [&](const LogicalRect& r) {
      return lx >= r.left && lx < r.right && ly >= r.top && ly < r.bottom;
    };
    if (inside(b.cancel)) return 2;
    if (b.diagnostics_visible && inside(b.diagnostics)) return 3;
    return 0;
  };
  switch (e.type) {
    case SDL_QUIT:
      cancel_requested_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != own) break;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) cancel_requested_ = true;
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        paint();
      break;
    case SDL_KEYDOWN: {
      const auto key = e.key.keysym.sym;
      if (key == SDLK_ESCAPE) {
        cancel_requested_ = true;
      } else if (key == SDLK_TAB) {
        focus_ = (focus_ == 2 && phase_ == StartupPhase::Failed) ? 3 : 2;
        paint();
      } else if (key == SDLK_RETURN || key == SDLK_SPACE || key == SDLK_KP_ENTER) {
        activate(focus_);
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.windowID == own && e.button.button == SDL_BUTTON_LEFT) {
        pressed_ = button_at(e.button.x, e.button.y);
        if (pressed_) {
          focus_ = pressed_;
          paint();
        }
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.windowID == own && e.button.button == SDL_BUTTON_LEFT) {
        const int was = pressed_;
        pressed_ = 0;
        if (was && button_at(e.button.x, e.button.y) == was) activate(was);
        paint();
      }
      break;
    default:
      break;
  }
}

void SplashWindow::pump() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle_event(e);
}

void SplashWindow::enter_recovery_form() {
  recovery_ = true;
  SDL_SetWindowOpacity(window_, 1.0f);
  SDL_SetWindowBordered(window_, SDL_TRUE);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  SDL_GetWindowSize(window_, &w, &h);
  const int height = std::min(screen_h_ - 80, px(650, scale_));
  SDL_SetWindowSize(window_, w, height);
  SDL_SetWindowPosition(window_, x, 40);
}

void SplashWindow::show_state(const StartupState& s) {
  const bool changed = !painted_once_ || s.phase != phase_ || s.progress != progress_ ||
                       s.display_key != display_key_;
  const bool to_recovery =
      !recovery_ && (s.phase == StartupPhase::Fallback || s.phase == StartupPhase::Failed);
  phase_ = s.phase;
  progress_ = s.progress;
  display_key_ = std::string(s.display_key);
  latest_key_ = std::string(s.latest_stage_key);
  cause_ = s.cause;
  if (phase_ != StartupPhase::Failed && focus_ == 3) focus_ = 2;
  if (to_recovery) enter_recovery_form();
  if (changed) {
    ORVO_LOG_INFO(kNativeTarget, "startup native phase={} progress={} stage={}", phase_name(phase_),
                  progress_, display_key_);
    paint();
  }
}

void SplashWindow::set_opacity(std::uint8_t opacity) {
  if (recovery_) return;
  SDL_SetWindowOpacity(window_, static_cast<float>(opacity) / 255.0f);
}

}  // namespace orvo::app
