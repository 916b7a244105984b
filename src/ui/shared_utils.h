#pragma once
// Small decisions several modules make the same way: where the canvas image
// lies on screen, and whether a path saves as a layered or a flat file.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvo::ui {

// The canvas view: zoom (points per image pixel), pan (offset of the image
// origin from the view origin), the view origin on screen and the image size.
struct ViewTransform {
  double zoom = 1.0;
  double pan_x = 0.0, pan_y = 0.0;
  float origin_x = 0.0f, origin_y = 0.0f;
  std::uint32_t width = 0, height = 0;
};

struct ScreenRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The screen rectangle of the image corners (0, 0) and (width, height);
// min <= max on both axes whatever the sign of the zoom, and a NaN corner
// coordinate gives way to the other corner's.
std::optional<ScreenRect> view_image_rect(const std::optional<ViewTransform>& view);

// Values 1 and 3 of the files module's save kinds.
enum class PathSaveKind : std::uint8_t { Flat = 1, Layered = 3 };

// Layered for the extensions "orvo", "psd" and "psb" (ASCII case ignored);
// Flat for every other path, a name without extension, a name that is only a
// dot and letters, and a name ending in a dot.
PathSaveKind path_save_kind(const std::filesystem::path& path);

}  // namespace orvo::ui
