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
