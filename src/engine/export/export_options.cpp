#include "engine/export/export_options.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/utf8.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::export_ {

std::string_view display_name(ExportFormat format) {
  switch (format) {
    case ExportFormat::Jpeg: return "JPEG";
    case ExportFormat::Png: return "PNG";
    case ExportFormat::Tiff: return "TIFF";
  }
  return "JPEG";
}

WatermarkOptions default_export_watermark() {
  WatermarkOptions w;
  w.position = WatermarkPosition::BottomRight;
  return w;
}

namespace {

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> checked_target(
    std::uint32_t w, std::uint32_t h) {
  if (auto len = limits::checked_image_byte_len(w, h, 4); !len) {
    return std::unexpected(fmt::format("export target {}x{} rejected: {}", w, h, len.error()));
  }
  return std::pair{w, h};
}

}  // namespace

std::expected<void, std::string> ExportOptions::validate() const {
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  if (!within(resize.percent, 1, 1000)) return fail("resize percent must be within 1..1000");
  if (!within(watermark.opacity, 0, 1)) return fail("watermark opacity must be within 0..1");
  if (!within(watermark.scale_percent, 1, 100)) return fail("watermark scale must be within 1..100");
  if (scalar_count(watermark.text) > 256) return fail("watermark text is too long");
  if (jpeg_quality && (*jpeg_quality < 1 || *jpeg_quality > 100)) {
    return fail("jpeg quality must be within 1..100");
  }
  if (bit_depth == ExportBitDepth::Sixteen && format == ExportFormat::Jpeg) {
    return fail("JPEG exports are 8-bit. Choose PNG or TIFF for 16-bit colour.");
  }
  if (bit_depth == ExportBitDepth::Float32 && format != ExportFormat::Tiff) {
    return fail("32-bit float export is only available for TIFF");
  }
  return {};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> ResizeOptions::output_size(
    std::uint32_t width, std::uint32_t height, const ResizeOptions& resize) {
  if (resize.mode == ResizeMode::Exact) {
    if (resize.width == 0 || resize.height == 0) {
      return std::unexpected(std::string("exact resize requires width and height"));
    }
    std::uint32_t w = resize.width, h = resize.height;
    if (resize.prevent_upscale) w = std::min(w, width), h = std::min(h, height);
    return checked_target(w, h);
  }
  float scale = 1;
  switch (resize.mode) {
    case ResizeMode::LongEdge:
      scale = static_cast<float>(resize.pixels) / static_cast<float>(std::max(width, height));
      break;
    case ResizeMode::ShortEdge:
      scale = static_cast<float>(resize.pixels) / static_cast<float>(std::min(width, height));
      break;
    case ResizeMode::Percentage: scale = resize.percent / 100.0f; break;
    default: break;
  }
  // NaN stays refused: it is no scale, whatever the upscale rule says.
  if (resize.prevent_upscale && !std::isnan(scale)) scale = std::min(scale, 1.0f);
  if (!(scale > 0) || !std::isfinite(scale)) {
    return std::unexpected(std::string("resize target must be greater than zero"));
  }
  const double w = std::round(static_cast<double>(width) * static_cast<double>(scale));
  const double h = std::round(static_cast<double>(height) * static_cast<double>(scale));
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (w > kMax || h > kMax) return std::unexpected(std::string("resize target is too large"));
  return checked_target(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(w)),
                        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h)));
}

std::expected<void, std::string> check_output_extension(const std::filesystem::path& path,
                                                        ExportFormat format) {
  // The final component as a path library names it: trailing separators and
  // "." components do not count.
  std::string_view text = path.native();
  for (;;) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text == "." || text.ends_with("/.")) {
      text.remove_suffix(1);
      continue;
    }
    break;
  }
  std::string_view name = text.substr(text.find_last_of('/') == std::string_view::npos
                                          ? 0
                                          : text.find_last_of('/') + 1);
  std::string ext;
  if (!name.empty() && name != "..") {
    const auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot != 0) ext = std::string(name.substr(dot + 1));
  }
  // Text that is not valid UTF-8 is no extension.
  if (!core::valid_utf8(ext)) ext.clear();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 2> jpeg{"jpg", "jpeg"};
  static constexpr std::array<std::string_view, 1> png{"png"};
  static constexpr std::array<std::string_view, 2> tiff{"tif", "tiff"};
  using List = std::span<const std::string_view>;
  const List list = format == ExportFormat::Jpeg  ? List(jpeg)
                    : format == ExportFormat::Png ? List(png)
                                                  : List(tiff);
  for (auto e : list) {
    if (ext == e) return {};
  }
  return std::unexpected(fmt::format(
      "output extension .{} does not match the selected {} format (expected one of: {})", ext,
      display_name(format), fmt::join(list, ", ")));
}

}  // namespace orvo::engine::export_
