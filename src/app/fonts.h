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
//   icons         unchanged
// Entries in brackets are present only when their file was found and read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<std::string, std::vector<std::string>, std::less<>> families;
  bool operator==(const FontDefinitions& o) const {
    return families == o.families && names() == o.names();
  }
  std::vector<std::string> names() const;
};

// The UI kit's base definitions: the built-in font in the proportional and
// monospace families, `semibold` and `bold` as copies of the proportional
// list, and an empty `icons` family.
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

// Installs the definitions as the current ImGui context's fonts at `pixel_size`:
// font 0 proportional (the default), then semibold, bold and monospace, each
// merged from its family list with the glyph ranges the interface languages
// need. Returns the fonts in that order (nullptr where a family was empty).
struct InstalledFonts {
  void* proportional = nullptr;  // ImFont*
  void* semibold = nullptr;
  void* bold = nullptr;
  void* monospace = nullptr;
};
InstalledFonts install_interface_fonts(const FontDefinitions& definitions, float pixel_size);

// The translation documents whose Chinese characters the font atlas holds.
std::vector<std::string_view> interface_texts();

// The candidate families of each role (Linux stand-ins for the system's
// interface fonts).
const std::vector<std::string>& ui_font_families();
const std::vector<std::string>& cjk_font_families();
const std::vector<std::string>& tamil_font_families();

}  // namespace orvo::app
