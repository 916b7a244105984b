#include "app/splash_image.h"

#include <stb/stb_image.h>

#include <cstdlib>
#include <memory>

#include "core/embed.h"
#include "core/log.h"

ORVO_DECLARE_EMBEDDED(orvo_app_splash_jpeg);
ORVO_DECLARE_EMBEDDED(orvo_app_logo_png);
ORVO_DECLARE_EMBEDDED(orvo_app_startup_table);

namespace orvo::app {

std::string_view splash_image_bytes() { return ORVO_EMBEDDED(orvo_app_splash_jpeg); }
std::string_view logo_image_bytes() { return ORVO_EMBEDDED(orvo_app_logo_png); }
std::string_view startup_table_json() { return ORVO_EMBEDDED(orvo_app_startup_table); }

std::optional<SplashPicture> decode_splash_image(std::string_view encoded) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_us, void (*)(void*)> pixels(
      stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                               static_cast<int>(encoded.size()), &w, &h, &channels, 4),
      stbi_image_free);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    ORVO_LOG_WARN("orvo_app::splash", "splash image unavailable: {}; using panel fallback",
                  why ? why : "unknown");
    return std::nullopt;
  }
  if (w != static_cast<int>(kSplashWidth) || h != static_cast<int>(kSplashHeight)) {
    ORVO_LOG_WARN("orvo_app::splash", "splash image dimensions refused; using panel fallback");
    return std::nullopt;
  }
  SplashPicture out{kSplashWidth, kSplashHeight, {}};
  const std::size_t n = std::size_t{kSplashWidth} * kSplashHeight * 4;
  out.rgba.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    out.rgba[i] = static_cast<std::uint8_t>(pixels.get()[i] / 257);
  return out;
}

std::optional<SplashPicture> decode_rgba8(std::string_view encoded) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                            static_cast<int>(encoded.size()), &w, &h, &channels, 4),
      stbi_image_free);
  if (!pixels) return std::nullopt;
  SplashPicture out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.rgba.assign(pixels.get(), pixels.get() + std::size_t(w) * h * 4);
  return out;
}

}  // namespace orvo::app
