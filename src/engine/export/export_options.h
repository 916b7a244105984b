#pragma once
// The options of one export and the three checks every export path runs on
// them: `ExportOptions::validate`, `ResizeOptions::output_size` and
// `check_output_extension`. Layered export preparation, vector export
// planning, the export route, the layered save and the preflight of the user
// interface all call these, so an option set is accepted or refused with the
// same words everywhere. The texts are plain English; engine callers wrap them
// in an invalid-parameter EngineError unchanged.
//
// JSON form (core record layer; a field whose default is not zero names it,
// because the layer's plain `defaulted()` gives the type's zero value): keys in declaration order; `jpeg_quality` and
// `original_rgb` are left out when absent, `bit_depth` when "auto". Missing
// keys take their defaults, unknown keys are skipped and a repeated key is
// refused at every level. The format reader also takes "jpg". The watermark
// position has two defaults: an ExportOptions without "watermark" anchors at
// bottom_right, a "watermark" object without "position" at center.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/record.h"

namespace orvo::engine::export_ {

enum class ExportFormat : std::uint8_t { Jpeg = 0, Png = 1, Tiff = 2 };
enum class ExportBitDepth : std::uint8_t { Auto = 0, Eight = 1, Sixteen = 2, Float32 = 3 };
enum class ResizeMode : std::uint8_t {
  Original = 0,
  LongEdge = 1,
  ShortEdge = 2,
  Exact = 3,
  Percentage = 4
};
enum class WatermarkPosition : std::uint8_t {
  TopLeft = 0,
  Top = 1,
  TopRight = 2,
  Left = 3,
  Center = 4,
  Right = 5,
  BottomLeft = 6,
  Bottom = 7,
  BottomRight = 8
};
enum class MetadataPolicy : std::uint8_t {
  PreserveAll = 0,
  ShootingOnly = 1,
  RemoveGps = 2,
  RemoveAll = 3
};
enum class OriginalRgbHandling : std::uint8_t { ConvertWorkingSrgb = 0, PreserveEncoding = 1 };

// "JPEG", "PNG", "TIFF".
std::string_view display_name(ExportFormat format);

struct ResizeOptions {
  ResizeMode mode = ResizeMode::Original;
  std::uint32_t width = 0;   // exact mode; 0 = not given
  std::uint32_t height = 0;  // exact mode; 0 = not given
  std::uint32_t pixels = 0;  // long or short edge
  float percent = 100;       // percentage mode
  bool prevent_upscale = true;

  // The output size for a source of `width` x `height` (after crop and
  // quarter turns), or the refusal text.
  static std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> output_size(
      std::uint32_t width, std::uint32_t height, const ResizeOptions& resize);

  bool operator==(const ResizeOptions&) const = default;
};

struct WatermarkOptions {
  bool enabled = false;
  std::string text;
  std::string logo_path;  // empty: no logo
  WatermarkPosition position = WatermarkPosition::Center;
  float opacity = 0.65f;
  std::uint32_t margin = 32;
  float scale_percent = 15;  // watermark width as a percentage of the output width

  bool operator==(const WatermarkOptions&) const = default;
};

struct MetadataOptions {
  MetadataPolicy policy = MetadataPolicy::RemoveAll;
  std::string artist;
  std::string copyright;

  bool operator==(const MetadataOptions&) const = default;
};

// The watermark record an ExportOptions gets when it has none.
WatermarkOptions default_export_watermark();

struct ExportOptions {
  ResizeOptions resize;
  WatermarkOptions watermark = default_export_watermark();
  MetadataOptions metadata;
  ExportFormat format = ExportFormat::Jpeg;
  std::optional<std::uint8_t> jpeg_quality;
  ExportBitDepth bit_depth = ExportBitDepth::Auto;
  std::optional<OriginalRgbHandling> original_rgb;

  // The first refusal of the option set, in a fixed order, or nothing.
  std::expected<void, std::string> validate() const;

  bool operator==(const ExportOptions&) const = default;
};

// Whether the final name of `path` carries an extension of `format`
// (compared ignoring ASCII case); never looks at the file system.
std::expected<void, std::string> check_output_extension(const std::filesystem::path& path,
                                                        ExportFormat format);

// The format codec: the wire names, and "jpg" read as JPEG.
struct ExportFormatCodec {
  template <class S>
  core::json::Status read(S& s, ExportFormat& out) const {
    return s.unit_enum([&](std::string_view key) -> core::json::Status {
      static constexpr std::string_view names[] = {"jpeg", "png", "tiff"};
      if (key == "jpg") {
        out = ExportFormat::Jpeg;
        return {};
      }
      for (std::size_t i = 0; i < 3; ++i) {
        if (key == names[i]) {
          out = static_cast<ExportFormat>(i);
          return {};
        }
      }
      return std::unexpected(core::json::msg::unknown_variant(key, names));
    });
  }
  template <class W>
  void write(W& w, const ExportFormat& v) const {
    static constexpr std::string_view names[] = {"jpeg", "png", "tiff"};
    w.string(names[static_cast<std::size_t>(v) % 3]);
  }
};

constexpr auto describe_json(std::type_identity<ExportBitDepth>) {
  return core::json::enumeration<ExportBitDepth>("ExportBitDepth",
                                                 {{ExportBitDepth::Auto, "auto"},
                                                  {ExportBitDepth::Eight, "8"},
                                                  {ExportBitDepth::Sixteen, "16"},
                                                  {ExportBitDepth::Float32, "32f"}});
}
constexpr auto describe_json(std::type_identity<ResizeMode>) {
  return core::json::enumeration<ResizeMode>("ResizeMode", {{ResizeMode::Original, "original"},
                                                            {ResizeMode::LongEdge, "long_edge"},
                                                            {ResizeMode::ShortEdge, "short_edge"},
                                                            {ResizeMode::Exact, "exact"},
                                                            {ResizeMode::Percentage, "percentage"}});
}
constexpr auto describe_json(std::type_identity<WatermarkPosition>) {
  using P = WatermarkPosition;
  return core::json::enumeration<P>(
      "WatermarkPosition", {{P::TopLeft, "top_left"},
                            {P::Top, "top"},
                            {P::TopRight, "top_right"},
                            {P::Left, "left"},
                            {P::Center, "center"},
                            {P::Right, "right"},
                            {P::BottomLeft, "bottom_left"},
                            {P::Bottom, "bottom"},
                            {P::BottomRight, "bottom_right"}});
}
constexpr auto describe_json(std::type_identity<MetadataPolicy>) {
  return core::json::enumeration<MetadataPolicy>(
      "MetadataPolicy", {{MetadataPolicy::PreserveAll, "preserve_all"},
                         {MetadataPolicy::ShootingOnly, "shooting_only"},
                         {MetadataPolicy::RemoveGps, "remove_gps"},
                         {MetadataPolicy::RemoveAll, "remove_all"}});
}
constexpr auto describe_json(std::type_identity<OriginalRgbHandling>) {
  return core::json::enumeration<OriginalRgbHandling>(
      "OriginalRgbHandling", {{OriginalRgbHandling::ConvertWorkingSrgb, "convert_working_srgb"},
                              {OriginalRgbHandling::PreserveEncoding, "preserve_encoding"}});
}

constexpr auto describe_json(std::type_identity<ResizeOptions>) {
  namespace json = core::json;
  using R = ResizeOptions;
  return json::record<R>("ResizeOptions", json::field("mode", &R::mode).defaulted(),
                         json::field("width", &R::width).defaulted(),
                         json::field("height", &R::height).defaulted(),
                         json::field("pixels", &R::pixels).defaulted(),
                         json::field("percent", &R::percent).defaulted([] { return 100.0f; }),
                         json::field("prevent_upscale", &R::prevent_upscale).defaulted([] { return true; }));
}
constexpr auto describe_json(std::type_identity<WatermarkOptions>) {
  namespace json = core::json;
  using W = WatermarkOptions;
  return json::record<W>("WatermarkOptions", json::field("enabled", &W::enabled).defaulted(),
                         json::field("text", &W::text).defaulted(),
                         json::field("logo_path", &W::logo_path).defaulted(),
                         json::field("position", &W::position).defaulted([] { return WatermarkPosition::Center; }),
                         json::field("opacity", &W::opacity).defaulted([] { return 0.65f; }),
                         json::field("margin", &W::margin).defaulted([] { return std::uint32_t{32}; }),
                         json::field("scale_percent", &W::scale_percent).defaulted([] { return 15.0f; }));
}
constexpr auto describe_json(std::type_identity<MetadataOptions>) {
  namespace json = core::json;
  using M = MetadataOptions;
  return json::record<M>("MetadataOptions", json::field("policy", &M::policy).defaulted([] { return MetadataPolicy::RemoveAll; }),
                         json::field("artist", &M::artist).defaulted(),
                         json::field("copyright", &M::copyright).defaulted());
}
constexpr auto describe_json(std::type_identity<ExportOptions>) {
  namespace json = core::json;
  using E = ExportOptions;
  return json::record<E>(
      "ExportOptions", json::field("resize", &E::resize).defaulted(),
      json::field("watermark", &E::watermark).defaulted(&default_export_watermark),
      json::field("metadata", &E::metadata).defaulted(),
      json::field("format", &E::format, ExportFormatCodec{}).defaulted(),
      json::field("jpeg_quality", &E::jpeg_quality).defaulted().skip_if_none(),
      json::field("bit_depth", &E::bit_depth).defaulted().skip_if_default(),
      json::field("original_rgb", &E::original_rgb).defaulted().skip_if_none());
}

}  // namespace orvo::engine::export_
