#pragma once
// The interface fonts: the user interface's font set, built once on the
// start-up worker from the system's fonts (found through fontconfig) and
// installed into the ImGui context before the first frame.
//
// Families and their fallback order (a glyph comes from the first font in
// the list that has it):
//   proportional  [ui-regular], the built-in fonts, [cjk], [tamil]
//   monospace     the built-in monospace fonts, [cjk], [tamil]
//   semibold      [ui-semibold], [ui-regular], the built-in fonts, [cjk], [tamil]
//   bold          [ui-bold], [ui-regular], the built-in fonts, [cjk], [tamil]
//   icons         OrvoToolOutlines, phosphor
// and "phosphor" second in proportional (after the built-in fonts).
// Entries in brackets are present only when their file was found and read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/fonts.h"

struct ImFontAtlas;

namespace orvo::ui {
class Context;
}

namespace orvo::app {

struct FontData {
  // The whole font file; empty for the toolkit's built-in font.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::uint32_t index = 0;  // face in a collection
  float scale = 1.0f;
};

inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
inline constexpr std::string_view kSemibold = "semibold";
inline constexpr std::string_view kBold = "bold";
inline constexpr std::string_view kIcons = "icons";
// The name of the toolkit's built-in font in the definitions.
inline constexpr std::string_view kBuiltinFont = "builtin";
// The two embedded icon fonts.
inline constexpr std::string_view kPhosphorFont = "phosphor";
inline constexpr std::string_view kToolOutlineFont = "OrvoToolOutlines";
// The font atlas stays within this many pixels on each side.
inline constexpr int kAtlasMaxSide = 4096;

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<std::string, std::vector<std::string>, std::less<>> families;
  bool operator==(const FontDefinitions& o) const {
    return families == o.families && names() == o.names();
  }
  std::vector<std::string> names() const;
};

// The UI kit's base definitions: the built-in font in every family but
// `icons`; Phosphor second in the proportional family (its glyphs may appear
// in ordinary text) but not in `semibold` and `bold`; `icons` holds the tool
// outlines, then Phosphor.
FontDefinitions kit_font_definitions();

// One font face on disk.
struct FontFace {
  std::filesystem::path path;
  std::uint32_t index = 0;
};

// Where the fonts come from. `find` takes candidate family names (tried in
// order) and a weight (fontconfig scale: 80 regular, 180 semibold, 200 bold)
// and gives the first face whose file exists as a regular file.
struct FontSource {
  std::function<std::optional<FontFace>(const std::vector<std::string>& families, int weight)> find;
  std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path&)> read;
};

// fontconfig's view of the installed fonts, and whole-file reads.
FontSource system_font_source();

// Builds the font set. Never fails: a missing font costs a warning and the
// built-in fonts are used instead.
FontDefinitions build_interface_fonts(const FontSource& source);
FontDefinitions build_interface_fonts();

// A file that exists as a regular file (not a folder, not a link).
bool is_plain_file(const std::filesystem::path& path);

// Bakes every family at the kit's sizes (ui::kit::kit_bake_plan) times
// `text_scale` into `atlas`, each face merged from its family list: sizes up
// to 16 px with the glyph ranges of every interface language, larger ones
// with Latin and icons only. The atlas is at most kAtlasMaxSide wide.
ui::kit::FontSet bake_kit_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions,
                                float text_scale);
// Bakes into the current ImGui context's atlas, makes proportional 14 the
// default font and installs the set in `ctx` for ui::kit::font_id. The
// renderer uploads the atlas afterwards.
ui::kit::FontSet install_interface_fonts(ui::Context& ctx, const FontDefinitions& definitions,
                                         float text_scale = 1.0f);
// Between frames: when the body text style asks for another text scale than
// the atlas was baked at, bakes again from the definitions installed last.
// True when the atlas changed (the renderer must upload it again).
bool rebake_fonts_for_text_scale(ui::Context& ctx);

// The translation documents whose Chinese characters the font atlas holds.
std::vector<std::string_view> interface_texts();

// The candidate families of each role (Linux stand-ins for the system's
// interface fonts).
const std::vector<std::string>& ui_font_families();
const std::vector<std::string>& cjk_font_families();
const std::vector<std::string>& tamil_font_families();

}  // namespace orvo::app
