#include "app/fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/splash_image.h"
#include "app_core/i18n/app_tables.h"
#include "core/embed.h"
#include "core/log.h"
#include "ui/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/style.h"

ORVO_DECLARE_EMBEDDED(orvo_i18n_base_zh);
ORVO_DECLARE_EMBEDDED(orvo_i18n_base_zh_hant);
ORVO_DECLARE_EMBEDDED(orvo_i18n_base_ta);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_zh);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_zh_hant);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_ta);
ORVO_DECLARE_EMBEDDED(orvo_font_phosphor);
ORVO_DECLARE_EMBEDDED(orvo_font_tool_outlines);

namespace orvo::app {
namespace {

constexpr const char* kTarget = "orvo_app::fonts";
constexpr int kRegular = FC_WEIGHT_REGULAR;
constexpr int kSemiboldWeight = FC_WEIGHT_DEMIBOLD;
constexpr int kBoldWeight = FC_WEIGHT_BOLD;

std::shared_ptr<const std::vector<std::uint8_t>> share(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Appends `name` to a family, creating it when missing.
void append_to(FontDefinitions& defs, std::string_view family, const std::string& name) {
  auto it = defs.families.find(family);
  if (it == defs.families.end())
    it = defs.families.emplace(std::string(family), std::vector<std::string>{}).first;
  it->second.push_back(name);
}

std::optional<std::vector<std::uint8_t>> read_face(const FontSource& source,
                                                   const std::optional<FontFace>& face) {
  if (!face) return std::nullopt;
  return source.read(face->path);
}

}  // namespace

std::vector<std::string> FontDefinitions::names() const {
  std::vector<std::string> out;
  for (const auto& [name, data] : font_data) out.push_back(name);
  return out;
}

namespace {

std::shared_ptr<const std::vector<std::uint8_t>> embedded_font(std::string_view bytes) {
  return share(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

FontDefinitions kit_font_definitions() {
  static const auto phosphor = embedded_font(ORVO_EMBEDDED(orvo_font_phosphor));
  static const auto outlines = embedded_font(ORVO_EMBEDDED(orvo_font_tool_outlines));
  FontDefinitions defs;
  defs.font_data.emplace(std::string(kBuiltinFont), FontData{});
  defs.font_data.emplace(std::string(kPhosphorFont), FontData{phosphor, 0, 1.0f});
  defs.font_data.emplace(std::string(kToolOutlineFont), FontData{outlines, 0, 1.0f});
  defs.families.emplace(std::string(kProportional),
                        std::vector<std::string>{std::string(kBuiltinFont),
                                                 std::string(kPhosphorFont)});
  defs.families.emplace(std::string(kMonospace),
                        std::vector<std::string>{std::string(kBuiltinFont)});
  defs.families.emplace(std::string(kSemibold),
                        std::vector<std::string>{std::string(kBuiltinFont)});
  defs.families.emplace(std::string(kBold), std::vector<std::string>{std::string(kBuiltinFont)});
  defs.families.emplace(std::string(kIcons),
                        std::vector<std::string>{std::string(kToolOutlineFont),
                                                 std::string(kPhosphorFont)});
  return defs;
}

const std::vector<std::string>& ui_font_families() {
  static const std::vector<std::string> v{"Noto Sans", "DejaVu Sans"};
  return v;
}
const std::vector<std::string>& cjk_font_families() {
  static const std::vector<std::string> v{"Noto Sans CJK SC", "Noto Sans CJK TC",
                                          "Noto Serif CJK SC"};
  return v;
}
const std::vector<std::string>& tamil_font_families() {
  static const std::vector<std::string> v{"Noto Sans Tamil", "Noto Serif Tamil", "Lohit Tamil"};
  return v;
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FontSource system_font_source() {
  FontSource source;
  source.find = [](const std::vector<std::string>& families,
                   int weight) -> std::optional<FontFace> {
    static std::mutex fc_mutex;  // fontconfig's own state is not thread-safe before FcInit
    std::lock_guard lock(fc_mutex);
    if (!FcInit()) return std::nullopt;
    for (const auto& family : families) {
      FcPattern* pattern = FcPatternCreate();
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
      FcPatternAddInteger(pattern, FC_WEIGHT, weight);
      FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
      FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_STYLE, nullptr);
      FcFontSet* set = FcFontList(nullptr, pattern, objects);
      std::optional<FontFace> found;
      if (set) {
        for (int i = 0; i < set->nfont && !found; ++i) {
          FcChar8* file = nullptr;
          int index = 0;
          if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
          FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
          std::filesystem::path p(reinterpret_cast<const char*>(file));
          if (is_plain_file(p))
            found = FontFace{p, static_cast<std::uint32_t>(index < 0 ? 0 : index)};
        }
        FcFontSetDestroy(set);
      }
      FcObjectSetDestroy(objects);
      FcPatternDestroy(pattern);
      if (found) return found;
    }
    return std::nullopt;
  };
  source.read = [](const std::filesystem::path& path) -> std::optional<std::vector<std::uint8_t>> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) return std::nullopt;
    return bytes;
  };
  return source;
}

FontDefinitions build_interface_fonts(const FontSource& source) {
  FontDefinitions defs = kit_font_definitions();

  // The Chinese face is looked up first; its file is read later.
  const auto cjk_face = source.find(cjk_font_families(), kRegular);

  const auto regular_face = source.find(ui_font_families(), kRegular);
  if (auto bytes = read_face(source, regular_face)) {
    defs.font_data["ui-regular"] = FontData{share(std::move(*bytes)), regular_face->index, 1.0f};
    auto& list = defs.families[std::string(kProportional)];
    list.insert(list.begin(), "ui-regular");
  } else {
    ORVO_LOG_WARN(
        kTarget,
        "no Noto Sans or DejaVu Sans font found; using the toolkit's default interface font");
  }

  // Semibold and bold start from the proportional list without Phosphor:
  // icon glyphs appear in ordinary text, not in emphasised text.
  std::vector<std::string> proportional;
  if (auto it = defs.families.find(kProportional); it != defs.families.end())
    proportional = it->second;
  std::erase(proportional, std::string(kPhosphorFont));

  for (const auto& [family, weight] :
       {std::pair{kSemibold, kSemiboldWeight}, std::pair{kBold, kBoldWeight}}) {
    std::vector<std::string> list = proportional;
    const auto face = source.find(ui_font_families(), weight);
    // A semibold request may be answered by the bold file or the reverse only
    // when it really is a heavier face than the regular one.
    if (face &&
        (!regular_face || face->path != regular_face->path || face->index != regular_face->index)) {
      if (auto bytes = source.read(face->path)) {
        const std::string name = "ui-" + std::string(family);
        defs.font_data[name] = FontData{share(std::move(*bytes)), face->index, 1.0f};
        list.insert(list.begin(), name);
      }
    }
    defs.families[std::string(family)] = std::move(list);
  }

  struct Script {
    const char* name;
    std::optional<FontFace> face;
    const char* found;
    const char* missing;
  };
  const Script scripts[] = {
      {"cjk", cjk_face,
       "UI CJK font: ", "no CJK system font found; Chinese UI text may show as boxes"},
      {"tamil", source.find(tamil_font_families(), kRegular),
       "UI Tamil font: ", "no Tamil system font found; Tamil UI text may show as boxes"},
  };
  for (const auto& s : scripts) {
    auto bytes = read_face(source, s.face);
    if (!bytes) {
      ORVO_LOG_WARN(kTarget, "{}", s.missing);
      continue;
    }
    ORVO_LOG_INFO(kTarget, "{}{}", s.found, s.face->path.string());
    defs.font_data[s.name] = FontData{share(std::move(*bytes)), s.face->index, 1.0f};
    for (auto family : {kProportional, kMonospace, kSemibold, kBold})
      append_to(defs, family, s.name);
  }
  return defs;
}

FontDefinitions build_interface_fonts() { return build_interface_fonts(system_font_source()); }

std::vector<std::string_view> interface_texts() {
  return {ORVO_EMBEDDED(orvo_i18n_base_zh),       ORVO_EMBEDDED(orvo_i18n_base_zh_hant),
          ORVO_EMBEDDED(orvo_i18n_base_ta),       ORVO_EMBEDDED(orvo_i18n_linux_zh),
          ORVO_EMBEDDED(orvo_i18n_linux_zh_hant), ORVO_EMBEDDED(orvo_i18n_linux_ta),
          app_core::restart_table_json(),         app_core::pane_table_json(),
          app_core::migration_table_json(),       startup_table_json()};
}

namespace {

// Latin, Latin-1 and Latin Extended-A (Malay and English), general
// punctuation (dashes, quotes, the ellipsis), arrows and a few symbols.
const ImWchar kLatinRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2300,
                                0x23FF, 0x25A0, 0x25FF, 0x2600, 0x26FF, 0};
const ImWchar kTamilRanges[] = {0x0B80, 0x0BFF, 0x200C, 0x200D, 0};

// The Chinese characters the interface's texts use: a full Chinese range
// would make the atlas tens of megabytes.
const ImWchar* cjk_ranges() {
  static const ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesDefault());
    builder.AddRanges(std::array<ImWchar, 5>{0x3000, 0x30FF, 0xFF00, 0xFFEF, 0}.data());
    for (std::string_view text : interface_texts()) {
      const std::string copy(text);
      builder.AddText(copy.c_str(), copy.c_str() + copy.size());
    }
    ImVector<ImWchar> out;
    builder.BuildRanges(&out);
    return out;
  }();
  return ranges.Data;
}

// Phosphor's glyphs, and the private-use aliases of the tool outlines.
const ImWchar kPhosphorRanges[] = {0xE000, 0xEFFF, 0};
const ImWchar kOutlineRanges[] = {
    static_cast<ImWchar>(ui::kit::kOutlineDrawableFirst),
    static_cast<ImWchar>(ui::kit::kOutlineDrawableFirst + ui::kit::kOutlineCount - 1), 0};

// The glyph ranges of one font, or none when the font is left out at this
// size: faces above 16 px carry Latin and icons only.
const ImWchar* ranges_for(const std::string& name, bool all_scripts) {
  if (name == kPhosphorFont) return kPhosphorRanges;
  if (name == kToolOutlineFont) return kOutlineRanges;
  if (name == "cjk") return all_scripts ? cjk_ranges() : nullptr;
  if (name == "tamil") return all_scripts ? kTamilRanges : nullptr;
  return kLatinRanges;
}

// How hard a bake saves atlas space: 0 normal; 1 no oversampling; 2 also
// the other scripts only at the body sizes (13 and 14).
ImFont* add_family(ImFontAtlas* atlas, const FontDefinitions& defs, std::string_view family,
                   float pixel_size, bool all_scripts = true, int thrift = 0) {
  auto it = defs.families.find(family);
  if (it == defs.families.end() || it->second.empty()) return nullptr;
  ImFont* font = nullptr;
  for (const auto& name : it->second) {
    auto data = defs.font_data.find(name);
    if (data == defs.font_data.end()) continue;
    const ImWchar* ranges = ranges_for(name, all_scripts);
    if (!ranges) continue;
    ImFontConfig cfg;
    cfg.MergeMode = font != nullptr;
    cfg.SizePixels = pixel_size * data->second.scale;
    // Sub-pixel oversampling only where it helps: small text. Icons and
    // large text are drawn at whole pixels (this keeps the atlas small).
    const bool icon_font = name == kPhosphorFont || name == kToolOutlineFont;
    cfg.OversampleH = (all_scripts && !icon_font && thrift == 0) ? 2 : 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = !all_scripts || icon_font;
    if (!data->second.bytes || data->second.bytes->empty()) {
      // The toolkit's built-in font is drawn at its own pixel size.
      cfg.SizePixels = 13.0f;
      ImFont* f = atlas->AddFontDefault(&cfg);
      if (!font) font = f;
      continue;
    }
    cfg.FontDataOwnedByAtlas = false;  // the bytes stay with the definitions
    cfg.FontNo = static_cast<int>(data->second.index);
    const auto& bytes = *data->second.bytes;
    ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()), cfg.SizePixels, &cfg,
                                            ranges);
    if (!font) font = f;
  }
  return font;
}

}  // namespace

ui::kit::FontSet bake_kit_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions,
                                float text_scale) {
  ui::kit::FontSet set;
  // A large text scale can outgrow the atlas: bake again, more sparingly.
  for (int thrift = 0; thrift <= 2; ++thrift) {
    atlas.Clear();
    atlas.TexDesiredWidth = kAtlasMaxSide;
    set = {};
    set.text_scale = text_scale;
    for (const auto& entry : ui::kit::kit_bake_plan()) {
      const bool all_scripts =
          entry.all_scripts && (thrift < 2 || entry.size == 13 || entry.size == 14);
      ImFont* font = add_family(&atlas, definitions, entry.family, entry.size * text_scale,
                                all_scripts, thrift);
      if (font) set.faces.push_back({entry.family, entry.size, font});
    }
    if (set.faces.empty()) atlas.AddFontDefault();
    atlas.Build();
    if (atlas.TexWidth <= kAtlasMaxSide && atlas.TexHeight <= kAtlasMaxSide) return set;
    ORVO_LOG_WARN(kTarget, "font atlas of {} x {} at text scale {} exceeds {} x {}",
                  atlas.TexWidth, atlas.TexHeight, text_scale, kAtlasMaxSide, kAtlasMaxSide);
  }
  return set;
}

ui::kit::FontSet install_interface_fonts(ui::Context& ctx, const FontDefinitions& definitions,
                                         float text_scale) {
  ImGuiIO& io = ImGui::GetIO();
  ui::kit::FontSet set = bake_kit_fonts(*io.Fonts, definitions, text_scale);
  // Plain ImGui text uses the body face: proportional at 14.
  io.FontDefault = nullptr;
  for (const auto& f : set.faces) {
    if (f.family == kProportional && f.size == 14) io.FontDefault = f.font;
  }
  ui::kit::install_font_set(ctx, set);
  ctx.store().insert(ui::kit::hash_id("orvo.app.font_definitions"),
                     std::make_shared<const FontDefinitions>(definitions));
  return set;
}

bool rebake_fonts_for_text_scale(ui::Context& ctx) {
  const auto defs = ctx.store().get<std::shared_ptr<const FontDefinitions>>(
      ui::kit::hash_id("orvo.app.font_definitions"));
  if (!defs || !*defs) return false;
  const float wanted = ui::kit::text_scale(ctx);
  if (ui::kit::font_set(ctx).text_scale == wanted) return false;
  install_interface_fonts(ctx, **defs, wanted);
  return true;
}

}  // namespace orvo::app
