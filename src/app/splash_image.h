#pragma once
// The pictures stored in the program: the splash picture (a 1040 x 650 JPEG)
// and the small logo used as the main window's icon; the start-up translation
// table.

#include <optional>
#include <string_view>

#include "app/startup_worker.h"

namespace orvo::app {

inline constexpr std::uint32_t kSplashWidth = 1040;
inline constexpr std::uint32_t kSplashHeight = 650;

std::string_view splash_image_bytes();
std::string_view logo_image_bytes();
std::string_view startup_table_json();

// Decodes the encoded picture at 16 bits per sample and reduces it to 8 bits
// (v / 257). Nothing, with a warning, when it cannot be decoded or is not
// exactly 1040 x 650.
std::optional<SplashPicture> decode_splash_image(std::string_view encoded);

// A small RGBA picture (the window icon); nothing when it cannot be decoded.
std::optional<SplashPicture> decode_rgba8(std::string_view encoded);

}  // namespace orvo::app
