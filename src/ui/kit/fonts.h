#pragma once
// Kit fonts: families by name at a size. The atlas holds a few baked sizes
// per family (ImGui 1.86's atlas is static); `font_id` picks the nearest
// baked face and the scale that draws it at the asked size. Sizes up to
// 16 px are baked with every script the interface texts use; larger sizes
// and the icon fonts carry Latin and icons only.
//
// Families: "proportional" (also asked for as "regular"), "monospace",
// "semibold", "bold" and "icons" (tool outlines first, then Phosphor).
// The tool-outline glyphs live at U+F0000..U+F0013, beyond ImGui's 16-bit
// characters: text shows them at the private-use code points of
// `drawable_code_point`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace orvo::ui {
class Context;
}

namespace orvo::ui::kit {

inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
inline constexpr std::string_view kSemibold = "semibold";
inline constexpr std::string_view kBold = "bold";
inline constexpr std::string_view kIcons = "icons";
inline constexpr std::string_view kRegular = "regular";

// ---- the tool-outline code points -----------------------------------------
inline constexpr char32_t kOutlineFirst = 0xF0000;
inline constexpr int kOutlineCount = 20;
inline constexpr char32_t kOutlineDrawableFirst = 0xF000;
// The code point text uses for `cp`: an outline glyph's private-use alias,
// any other code point unchanged.
char32_t drawable_code_point(char32_t cp);
// UTF-8 of the drawable code point.
std::string icon_text(char32_t cp);

// ---- baked faces ------------------------------------------------------------
struct BakedFace {
  std::string family;
  float size = 0;  // pixels at text scale 1
  ImFont* font = nullptr;
};

struct FontSet {
  float text_scale = 1;  // the scale the sizes were baked at
  std::vector<BakedFace> faces;
  bool has_family(std::string_view family) const;
};

// What the atlas bakes: each family at its sizes; `all_scripts` is true for
// sizes up to 16 px.
struct BakeEntry {
  std::string family;
  float size;
  bool all_scripts;
};
const std::vector<BakeEntry>& kit_bake_plan();

void install_font_set(Context& ctx, FontSet set);
FontSet font_set(Context& ctx);

// A family at a size, resolved to a baked face and a scale.
struct FontId {
  float size = 14;
  std::string family;
  ImFont* face = nullptr;  // nullptr when the atlas has no font at all
  float scale = 1;
  // Height of one row of text.
  float line_height() const { return size; }
};
// The family falls back to proportional when the font set lacks it; without
// a font set the context's default ImGui font serves every family.
FontId font_id(Context& ctx, float size, std::string_view family);

// Makes a FontId ImGui's current font for the scope.
class ScopedFont {
 public:
  explicit ScopedFont(const FontId& id);
  ~ScopedFont();
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;

 private:
  ImFont* font_ = nullptr;
  float old_scale_ = 1;
};

// ---- text roles -----------------------------------------------------------
enum class TextRole : std::uint8_t {
  display = 0, title, heading, body, body_strong, label, code, label_strong, caption, hint, small,
  code_small,
};
inline constexpr int kTextRoleCount = 12;
struct TextRoleSpec {
  const char* name;
  float size;
  float line_height;
  std::uint16_t weight;  // 400, 600, 700; 0 for the monospace family
};
const TextRoleSpec& text_role_spec(TextRole role);

// The role's font at its size times the text scale.
FontId text_role_font(TextRole role, Context& ctx);

struct StyledText {
  std::string text;  // copied whole, line breaks included
  FontId font;
  float line_height = 0;
};
// The role's font and a line height that never clips the text: the larger
// of the role's line height (scaled) and the tallest laid-out row.
StyledText styled_text(TextRole role, Context& ctx, std::string_view text);
// Draws a styled text as a label in the current window, in `colour` (an
// ImGui packed colour), one row per line.
void styled_label(const StyledText& text, std::uint32_t colour);

// The lines of a text: split at LF, a CR before the LF belongs to the
// break, a final LF starts no extra line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace orvo::ui::kit
