#pragma once
// System fonts through fontconfig.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The font folders of the fontconfig configuration (system folders, then the
// user's), those that exist, in configuration order.
std::vector<std::filesystem::path> fontconfig_font_dirs();

// Every font file fontconfig knows, as it reports them (unsorted, possibly
// with repeats for collections).
std::vector<std::filesystem::path> fontconfig_font_files();

// Whether fontconfig has a font of exactly this family name.
bool fontconfig_has_family(std::string_view family);

}  // namespace orvo::platform
