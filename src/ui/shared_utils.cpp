#include "ui/shared_utils.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/utf8.h"

namespace orvo::ui {
namespace {

float place(std::uint32_t corner, double zoom, double pan, float origin) {
  const double widened = static_cast<double>(static_cast<float>(corner));
  return static_cast<float>(widened * zoom + pan) + origin;
}

// std::min/max that prefer the number when one side is NaN.
float min_num(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
float max_num(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

std::optional<ScreenRect> view_image_rect(const std::optional<ViewTransform>& view) {
  if (!view) return std::nullopt;
  const ViewTransform& v = *view;
  const float x0 = place(0, v.zoom, v.pan_x, v.origin_x);
  const float y0 = place(0, v.zoom, v.pan_y, v.origin_y);
  const float x1 = place(v.width, v.zoom, v.pan_x, v.origin_x);
  const float y1 = place(v.height, v.zoom, v.pan_y, v.origin_y);
  return ScreenRect{min_num(x0, x1), min_num(y0, y1), max_num(x0, x1), max_num(y0, y1)};
}

PathSaveKind path_save_kind(const std::filesystem::path& path) {
  const std::filesystem::path file = path.filename();
  const std::string name = file.string();
  if (name.empty() || name == "..") return PathSaveKind::Flat;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return PathSaveKind::Flat;
  std::string extension = name.substr(dot + 1);
  if (extension.empty() || !core::valid_utf8(extension)) return PathSaveKind::Flat;
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (extension == "orvo" || extension == "psd" || extension == "psb") return PathSaveKind::Layered;
  return PathSaveKind::Flat;
}

}  // namespace orvo::ui
