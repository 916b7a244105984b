#include "platform/fonts.h"

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

TEST(Fonts, FontconfigFindsTheInstalledFamilies) {
  EXPECT_TRUE(fontconfig_has_family("DejaVu Sans"));
  EXPECT_FALSE(fontconfig_has_family("No Such Family Orvo"));
  const auto files = fontconfig_font_files();
  EXPECT_FALSE(files.empty());
  EXPECT_FALSE(fontconfig_font_dirs().empty());
}

}  // namespace
}  // namespace orvo::platform
