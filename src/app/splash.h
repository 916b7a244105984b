#pragma once
// The splash window: a borderless window drawn with SDL's software renderer
// while the start-up worker prepares the editor. It shows a picture, the
// product name, a version badge, a progress bar with the current stage and a
// Cancel button; after 12 s it turns into a captioned recovery window, and a
// failed start-up shows its support code with Copy diagnostics and Quit.

#include <SDL2/SDL.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/settings.h"
#include "app/startup_worker.h"
#include "app_core/i18n/language.h"

typedef struct _TTF_Font TTF_Font;

namespace orvo::app {

enum class Skin : std::uint8_t { Carbon = 0, Riso = 1, Sumi = 2 };
// The skin a settings record names ("dark" and "carbon" are Carbon); the
// extra key "shell.skin_mode", when it names a skin, takes precedence.
Skin skin_from_settings(const Settings& settings);
std::string_view skin_name(Skin skin);

// The ten palette words the splash uses (p0..p9) as 0xRRGGBB.
struct SplashPalette {
  std::uint32_t p[10];
};
SplashPalette splash_palette(Skin skin);

// The splash's size and place in pixels for a screen of sw x sh pixels at
// scale s (system DPI / 96, at least 1).
struct SplashGeometry {
  int width = 0, height = 0, left = 0, top = 0;
  bool operator==(const SplashGeometry&) const = default;
};
SplashGeometry splash_geometry(int screen_width, int screen_height, double scale);

// A rectangle in logical units.
struct LogicalRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const LogicalRect&) const = default;
};
struct SplashButtons {
  LogicalRect cancel;       // Cancel or Quit
  LogicalRect diagnostics;  // Copy diagnostics
  bool diagnostics_visible = false;
  std::string_view cancel_key;  // "startup.cancel" or "startup.quit"
};
SplashButtons layout_splash_buttons(double w, double h, StartupPhase phase);

// The height of the picture band for a client area of w x h logical units.
double picture_band_height(double w, double h, StartupPhase phase);

// The stage text for a key: the splash's own key where it has one, and the
// text of "loading.starting" where no table has the key.
std::string splash_text(i18n::Language language, std::string_view key);
std::string failure_cause_text(i18n::Language language, StartupCause cause);
// The version badge, "v" and the release label of the version, in the
// splash's language like every other splash text.
std::string splash_badge_text(i18n::Language language);
// "Orvo Photo 0.1.9 | OVS-101".
std::string diagnostics_text(StartupCause cause);

// The picture blended into the background p0 from row 459 down: RGBA rows.
std::vector<std::uint8_t> blend_splash_picture(const SplashPicture& picture,
                                               std::uint32_t background);

// True when the desktop asks for reduced motion (animations off), or when
// the question cannot be answered.
bool system_reduced_motion();

class SplashWindow {
 public:
  // Needs SDL's video subsystem. Fails with "create startup window: ..."
  // (window or renderer refused) or "register startup window: ..." (no video).
  static std::expected<std::unique_ptr<SplashWindow>, std::string> create(i18n::Language language,
                                                                          Skin skin,
                                                                          bool reduced_motion);
  ~SplashWindow();
  SplashWindow(const SplashWindow&) = delete;
  SplashWindow& operator=(const SplashWindow&) = delete;

  // Handles every pending window event; Escape, closing the window and the
  // Cancel/Quit button set the cancel request.
  void pump();
  void handle_event(const SDL_Event& event);
  bool cancel_requested() const { return cancel_requested_; }

  void install_picture(const SplashPicture& picture);
  // Copies the state; the first Fallback or Failed turns the window into its
  // recovery form. Redraws (and logs) when phase, progress or key changed.
  void show_state(const StartupState& state);
  void set_opacity(std::uint8_t opacity);
  void paint();

  SDL_Window* window() const { return window_; }
  bool recovery_form() const { return recovery_; }
  double scale() const { return scale_; }
  // The button's centre in window pixels (for tests and keyboard-less use).
  SDL_Point button_center(bool diagnostics) const;

 private:
  SplashWindow() = default;
  TTF_Font* font(double size, bool semibold, bool mono, bool latin = false);
  void draw_text(std::string_view text, const LogicalRect& rect, double size, bool semibold,
                 std::uint32_t colour, int align, bool wrap, bool mono = false);
  void fill(const LogicalRect& rect, std::uint32_t colour);
  void activate(int button);
  void enter_recovery_form();
  void client_size(double& w, double& h) const;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;
  std::map<std::tuple<int, bool, bool, bool>, TTF_Font*> fonts_;
  // The Latin interface font, for the characters the language's font lacks.
  std::string latin_font_path_, latin_bold_path_;
  long latin_index_ = 0, latin_bold_index_ = 0;
  bool tamil_ = false;
  std::string ui_font_path_, ui_bold_path_, mono_font_path_;
  long ui_font_index_ = 0, ui_bold_index_ = 0;
  i18n::Language language_;
  SplashPalette palette_{};
  double scale_ = 1.0;
  bool reduced_motion_ = false;
  bool recovery_ = false;
  bool cancel_requested_ = false;
  int focus_ = 2;    // 2 Cancel/Quit, 3 Copy diagnostics
  int pressed_ = 0;  // the button under a held mouse press
  int screen_h_ = 0;
  // The displayed state.
  StartupPhase phase_ = StartupPhase::Loading;
  std::uint8_t progress_ = 0;
  std::string display_key_ = "loading.starting";
  std::string latest_key_ = "loading.starting";
  StartupCause cause_ = StartupCause::Unknown;
  bool painted_once_ = false;
};

}  // namespace orvo::app
