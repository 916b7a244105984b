#include "app/fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace orvo::app {
namespace {

using Families = std::vector<std::string>;

// A font source over a made-up set of faces: family -> weights present.
FontSource fake_source(std::set<std::pair<std::string, int>> faces,
                       std::set<std::string> unreadable = {}) {
  FontSource s;
  s.find = [faces](const std::vector<std::string>& families,
                   int weight) -> std::optional<FontFace> {
    for (const auto& f : families) {
      if (faces.count({f, weight}))
        return FontFace{"/fonts/" + f + "-" + std::to_string(weight), 0};
    }
    return std::nullopt;
  };
  s.read =
      [unreadable](const std::filesystem::path& p) -> std::optional<std::vector<std::uint8_t>> {
    if (unreadable.count(p.string())) return std::nullopt;
    return std::vector<std::uint8_t>{1, 2, 3};
  };
  return s;
}

TEST(InterfaceFonts, FallbackOrders) {
  struct Case {
    const char* name;
    std::set<std::pair<std::string, int>> faces;
    Families proportional, monospace, semibold, bold;
  };
  const Case cases[] = {
      {"everything",
       {{"Noto Sans", 80},
        {"Noto Sans", 180},
        {"Noto Sans", 200},
        {"Noto Sans CJK SC", 80},
        {"Noto Sans Tamil", 80}},
       {"ui-regular", "builtin", "phosphor", "cjk", "tamil"},
       {"builtin", "cjk", "tamil"},
       {"ui-semibold", "ui-regular", "builtin", "cjk", "tamil"},
       {"ui-bold", "ui-regular", "builtin", "cjk", "tamil"}},
      {"no semibold face: semibold starts with the regular face",
       {{"DejaVu Sans", 80}, {"DejaVu Sans", 200}},
       {"ui-regular", "builtin", "phosphor"},
       {"builtin"},
       {"ui-regular", "builtin"},
       {"ui-bold", "ui-regular", "builtin"}},
      {"no interface font but Chinese",
       {{"Noto Sans CJK TC", 80}},
       {"builtin", "phosphor", "cjk"},
       {"builtin", "cjk"},
       {"builtin", "cjk"},
       {"builtin", "cjk"}},
      {"nothing at all", {}, {"builtin", "phosphor"}, {"builtin"}, {"builtin"}, {"builtin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FontDefinitions defs = build_interface_fonts(fake_source(c.faces));
    EXPECT_EQ(defs.families.at("proportional"), c.proportional);
    EXPECT_EQ(defs.families.at("monospace"), c.monospace);
    EXPECT_EQ(defs.families.at("semibold"), c.semibold);
    EXPECT_EQ(defs.families.at("bold"), c.bold);
    EXPECT_EQ(defs.families.at("icons"), (Families{"OrvoToolOutlines", "phosphor"}));
    for (const auto& [family, list] : defs.families) {
      for (const auto& name : list) EXPECT_TRUE(defs.font_data.count(name)) << name;
    }
  }
}

TEST(InterfaceFonts, AnUnreadableFontCountsAsMissing) {
  const auto defs = build_interface_fonts(
      fake_source({{"Noto Sans", 80}, {"Noto Sans CJK SC", 80}}, {"/fonts/Noto Sans CJK SC-80"}));
  EXPECT_EQ(defs.families.at("proportional"), (Families{"ui-regular", "builtin", "phosphor"}));
  EXPECT_FALSE(defs.font_data.count("cjk"));
}

TEST(InterfaceFonts, PlainFilesOnly) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("orvo-fonts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder.ttf");
  std::ofstream(dir / "face.ttf") << "x";
  std::filesystem::create_symlink(dir / "face.ttf", dir / "link.ttf");
  EXPECT_TRUE(is_plain_file(dir / "face.ttf"));
  EXPECT_FALSE(is_plain_file(dir / "folder.ttf"));
  EXPECT_FALSE(is_plain_file(dir / "link.ttf"));
  EXPECT_FALSE(is_plain_file(dir / "missing.ttf"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvo::app

// ---- the baked kit fonts ---------------------------------------------------

#include <cstdio>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>

#include "ui/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/style.h"

namespace orvo::app {
namespace {

namespace kit = ui::kit;

// An ImGui context whose atlas holds the kit fonts baked from the system's
// fonts; built once for the tests below.
struct BakedKitFonts {
  ImGuiContext* imgui = nullptr;
  std::unique_ptr<ui::Context> ctx;
  FontDefinitions defs;
  BakedKitFonts() {
    imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui);
    ctx = std::make_unique<ui::Context>(imgui);
    defs = build_interface_fonts();
    install_interface_fonts(*ctx, defs);
  }
  ImFont* face(std::string_view family, float size) {
    for (const auto& f : kit::font_set(*ctx).faces) {
      if (f.family == family && f.size == size) return f.font;
    }
    return nullptr;
  }
  static BakedKitFonts& get() {
    static BakedKitFonts* fonts = new BakedKitFonts();
    ImGui::SetCurrentContext(fonts->imgui);
    return *fonts;
  }
};

bool has_glyph(ImFont* font, char32_t cp) {
  return font && font->FindGlyphNoFallback(static_cast<ImWchar>(kit::drawable_code_point(cp)));
}

TEST(KitFonts, GlyphsByFamilyAndSize) {
  auto& f = BakedKitFonts::get();
  struct Case {
    const char* family;
    float size;
    char32_t cp;
    bool present;
  };
  const Case cases[] = {
      {"icons", 20, 0xF0005, true},         // a tool outline
      {"semibold", 14, 0xF0005, false},
      {"proportional", 14, 0xF0005, false},
      {"icons", 20, 0xE1D4, true},          // Phosphor
      {"proportional", 14, 0xE1D4, true},
      {"semibold", 14, 0xE1D4, false},
      {"proportional", 14, U'打', true},     // Chinese of the interface texts up to 16 px
      {"semibold", 16, U'打', true},
      {"proportional", 14, U'க', true},     // Tamil up to 16 px
      {"semibold", 32, U'打', false},        // larger sizes: Latin and icons only
      {"bold", 24, U'க', false},
      {"semibold", 32, U'A', true},
      {"proportional", 16, 0xE1D4, true},
      {"icons", 28, 0xF0013, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.family << " " << c.size << " U+" << std::hex
                                      << static_cast<unsigned>(c.cp));
    ImFont* font = f.face(c.family, c.size);
    ASSERT_TRUE(font);
    EXPECT_EQ(has_glyph(font, c.cp), c.present);
  }
}

TEST(KitFonts, TheAtlasStaysWithinItsLimit) {
  auto& f = BakedKitFonts::get();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  EXPECT_LE(atlas->TexWidth, kAtlasMaxSide);
  EXPECT_LE(atlas->TexHeight, kAtlasMaxSide);
  std::printf("font atlas: %d x %d\n", atlas->TexWidth, atlas->TexHeight);
  // Every entry of the plan was baked.
  for (const auto& e : kit::kit_bake_plan()) EXPECT_TRUE(f.face(e.family, e.size)) << e.family << e.size;
}

TEST(KitFonts, FontIdPicksTheNearestBakedFace) {
  auto& f = BakedKitFonts::get();
  struct Case {
    float size;
    const char* family;
    const char* baked_family;
    float baked_size;
  };
  const Case cases[] = {
      {20, "icons", "icons", 20},           {13, "regular", "proportional", 13},
      {19.5f, "semibold", "semibold", 16},  {15, "no such family", "proportional", 16},
      {40, "bold", "bold", 24},             {24, "regular", "proportional", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const kit::FontId id = kit::font_id(*f.ctx, c.size, c.family);
    EXPECT_EQ(id.family, c.baked_family);
    EXPECT_EQ(id.face, f.face(c.baked_family, c.baked_size));
    EXPECT_FLOAT_EQ(id.scale, c.size / c.baked_size);
  }
}

TEST(KitFonts, ANewBodySizeBakesTheAtlasAgainAtItsScale) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui);
  {
    ui::Context ctx(imgui);
    EXPECT_FALSE(rebake_fonts_for_text_scale(ctx));  // nothing installed yet
    install_interface_fonts(ctx, build_interface_fonts());
    EXPECT_FALSE(rebake_fonts_for_text_scale(ctx));
    kit::current_style(ctx).text_styles["body"].size = 21;
    EXPECT_TRUE(rebake_fonts_for_text_scale(ctx));
    EXPECT_FLOAT_EQ(kit::font_set(ctx).text_scale, 1.5f);
    EXPECT_FALSE(rebake_fonts_for_text_scale(ctx));
    // A 13 px semibold label at scale 1.5 is drawn from the face baked at
    // 19.5 px, unscaled.
    const kit::FontId label = kit::font_id(ctx, 19.5f, "semibold");
    ASSERT_TRUE(label.face);
    EXPECT_FLOAT_EQ(label.face->FontSize, 19.5f);
    EXPECT_FLOAT_EQ(label.scale, 1.0f);
  }
  ImGui::DestroyContext(imgui);
  ImGui::SetCurrentContext(previous);
}

// The outline glyphs' private-use aliases must be free in Phosphor (else
// the icons family would draw Phosphor's glyph there), and the outline font
// must answer at both code points of each glyph.
TEST(KitFonts, OutlineAliasesDoNotClashWithPhosphor) {
  const FontDefinitions defs = kit_font_definitions();
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  auto open = [&](std::string_view name) {
    const auto& bytes = *defs.font_data.at(std::string(name)).bytes;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
    return face;
  };
  FT_Face phosphor = open(kPhosphorFont);
  FT_Face outlines = open(kToolOutlineFont);
  ASSERT_TRUE(phosphor && outlines);
  EXPECT_EQ(phosphor->units_per_EM, 1024);
  EXPECT_EQ(outlines->units_per_EM, 1024);
  EXPECT_NE(FT_Get_Char_Index(phosphor, 0xE1D4), 0u);
  for (int i = 0; i < kit::kOutlineCount; ++i) {
    const char32_t cp = kit::kOutlineFirst + i;
    const char32_t alias = kit::drawable_code_point(cp);
    EXPECT_GE(static_cast<unsigned>(alias), 0xE000u);
    EXPECT_LE(static_cast<unsigned>(alias), 0xF8FFu);
    EXPECT_EQ(FT_Get_Char_Index(phosphor, alias), 0u) << std::hex << static_cast<unsigned>(alias);
    const FT_UInt glyph = FT_Get_Char_Index(outlines, cp);
    EXPECT_NE(glyph, 0u) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(FT_Get_Char_Index(outlines, alias), glyph) << std::hex << static_cast<unsigned>(alias);
  }
  FT_Done_Face(phosphor);
  FT_Done_Face(outlines);
  FT_Done_FreeType(lib);
  EXPECT_TRUE(kit::drawable_code_point(U'A') == U'A');
  EXPECT_TRUE(kit::drawable_code_point(kit::kOutlineFirst + kit::kOutlineCount) ==
              kit::kOutlineFirst + kit::kOutlineCount);
}

}  // namespace
}  // namespace orvo::app
