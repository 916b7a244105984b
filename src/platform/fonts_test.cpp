#include "platform/fonts.h"

#include <gtest/gtest.h>

// fontconfig keeps its configuration for the whole process (released only by
// FcFini, which a process with other fontconfig users must not call).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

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
