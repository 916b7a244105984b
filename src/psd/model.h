#pragma once
// The codec's document tree: what the reader builds from a PSD or PSB file and
// what the writer turns into one. Plain owned data; copies are deep.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "psd/blend_mode.h"
#include "psd/color.h"
#include "psd/image_resources.h"
#include "psd/rgba_image.h"

namespace orvo::psd {

enum class ColorMode : std::uint8_t {
  Bitmap = 0,
  Grayscale = 1,
  Indexed = 2,
  Rgb = 3,
  Cmyk = 4,
  Multichannel = 7,
  Duotone = 8,
  Lab = 9,
};

enum class PsdCompression : std::uint8_t { Raw = 0, Rle = 1, Zip = 2, ZipWithPrediction = 3 };

// Channel ids: 0..3 colour, -1 transparency, -2 user mask, -3 real user mask.
struct RawChannel {
  std::int8_t id = -1;
  std::uint8_t compression = 0;
  // The stored bytes after the 2-byte compression field, still encoded;
  // absent for a stored length below 3.
  std::optional<std::vector<std::uint8_t>> data;
  bool operator==(const RawChannel&) const = default;
};

// A layer's channel data as stored in the file, with what it takes to decode
// it: bits per sample, PSB row-count width and colour mode.
struct RawChannelData {
  std::vector<RawChannel> channels;
  double depth = 8;
  bool large = false;
  ColorMode color_mode = ColorMode::Rgb;
  bool operator==(const RawChannelData&) const = default;
};

struct LayerMaskData {
  std::optional<double> top, left, bottom, right;
  std::optional<double> default_color;
  std::optional<double> user_mask_density;
  std::optional<double> user_mask_feather;
  std::optional<double> vector_mask_density;
  std::optional<double> vector_mask_feather;
  // Mask pixels: the mask value in R (and G, B), alpha 255.
  std::optional<RgbaImage> canvas;
  std::optional<RgbaImage> image_data;
  std::optional<bool> disabled;
  std::optional<bool> position_relative_to_layer;
  std::optional<bool> from_rendered_data;
  bool operator==(const LayerMaskData&) const = default;
};

struct SectionDivider {
  // 0 other, 1 open folder, 2 closed folder, 3 bounding section divider.
  std::uint32_t type = 0;
  std::optional<std::string> key;
  std::optional<double> sub_type;
  bool operator==(const SectionDivider&) const = default;
};

struct BlendRangePair {
  std::vector<double> source;
  std::vector<double> dest;
  bool operator==(const BlendRangePair&) const = default;
};

struct BlendingRanges {
  std::vector<double> composite_gray_source;
  std::vector<double> composite_gray_dest;
  std::vector<BlendRangePair> ranges;
  bool operator==(const BlendingRanges&) const = default;
};

struct GlobalLayerMaskInfo {
  double overlay_color_space = 0;
  std::array<double, 4> color_components{};
  double opacity = 0;
  double kind = 0;
  bool operator==(const GlobalLayerMaskInfo&) const = default;
};

struct LayerProtection {
  bool transparency = false;
  bool composite = false;
  bool position = false;
  std::optional<bool> protect_bit3;
  bool operator==(const LayerProtection&) const = default;
};

struct ReferencePoint {
  double x = 0;
  double y = 0;
  bool operator==(const ReferencePoint&) const = default;
};

struct PsdPattern {
  std::string name;
  std::string id;
  std::vector<std::uint8_t> data;  // RGBA, width x height
  double y = 0, x = 0;
  double left = 0, top = 0;
  double width = 0, height = 0;
  bool operator==(const PsdPattern&) const = default;
};

struct VectorClipboard {
  double top = 0, left = 0, bottom = 0, right = 0, resolution = 0;
  bool operator==(const VectorClipboard&) const = default;
};

struct VectorKnot {
  bool linked = false;
  // Preceding control point x, y; anchor x, y; leaving control point x, y;
  // fractions of the document size.
  std::vector<double> points;
  bool operator==(const VectorKnot&) const = default;
};

struct VectorSubpath {
  bool open = false;
  std::uint8_t length_record_code = 0;  // 0..3, or 4 for anything larger
  bool length_record_flag = false;
  std::vector<VectorKnot> knots;
  bool operator==(const VectorSubpath&) const = default;
};

struct VectorMask {
  std::optional<bool> invert;
  std::optional<bool> not_link;
  std::optional<bool> disable;
  std::optional<bool> fill_starts_with_all_pixels;
  std::optional<VectorClipboard> clipboard;
  std::vector<VectorSubpath> paths;
  bool operator==(const VectorMask&) const = default;
};

// Gradient and pattern fill contents: the reader never produces them and
// the writer refuses them.
struct VectorGradientContent {
  enum class Kind : std::uint8_t { Linear, Radial, Angle, Reflected };
  Kind kind = Kind::Linear;
  bool operator==(const VectorGradientContent&) const = default;
};
struct VectorPatternContent {
  bool operator==(const VectorPatternContent&) const = default;
};
using VectorContent = std::variant<PsdColor, VectorGradientContent, VectorPatternContent>;

struct VectorStroke {
  std::optional<bool> stroke_enabled;
  std::optional<bool> fill_enabled;
  std::optional<double> miter_limit;
  std::optional<double> resolution;
  std::optional<VectorContent> content;
  bool operator==(const VectorStroke&) const = default;
};

// An entry of a list that is kept only as present and empty.
struct VectorListEntry {
  bool operator==(const VectorListEntry&) const = default;
};

// The layer-information record of a layer and of the document. Every member
// is optional; a block read later replaces what an earlier one set.
struct AdditionalInfo {
  std::optional<std::string> name;
  std::optional<LayerMaskData> mask;
  std::optional<LayerMaskData> real_mask;
  std::optional<BlendingRanges> blending_ranges;
  std::optional<SectionDivider> section_divider;
  std::optional<std::string> name_source;
  std::optional<double> layer_id;
  std::optional<bool> blend_clipping_elements;
  std::optional<bool> blend_interior_elements;
  std::optional<bool> knockout;
  std::optional<bool> layer_mask_as_global_mask;
  std::optional<LayerProtection> protection;
  std::optional<double> sheet_color;
  std::optional<ReferencePoint> reference_point;
  std::optional<double> layer_version;
  std::optional<double> iopa_fraction;
  std::optional<std::vector<double>> channel_blending_restrictions;
  std::optional<bool> transparency_shapes_layer;
  std::optional<std::vector<PsdPattern>> patterns;
  std::optional<VectorMask> vector_mask;
  std::optional<VectorStroke> vector_stroke;
  std::optional<VectorContent> vector_fill;
  std::optional<std::vector<VectorListEntry>> vector_origination;
  std::optional<std::vector<VectorListEntry>> paths_data;
  std::optional<double> vowv_value;
  bool operator==(const AdditionalInfo&) const = default;
};

struct PsdLayer {
  AdditionalInfo info;
  std::optional<double> top, left, bottom, right;
  std::optional<double> opacity;
  std::optional<PsdBlendMode> blend_mode;
  std::optional<bool> transparency_protected;
  std::optional<bool> hidden;
  std::optional<bool> flag_bit_5;
  std::optional<bool> clipping;
  std::optional<bool> opened;
  std::optional<RgbaImage> canvas;
  std::optional<RgbaImage> image_data;
  // The channels as stored, kept beside the decoded 8-bit images so that
  // 16- and 32-bit data reaches its users at full precision.
  std::optional<RawChannelData> raw_channels;
  // Present (possibly empty) for groups; bottom-most child first.
  std::optional<std::vector<PsdLayer>> children;
};

struct PsdDocument {
  AdditionalInfo info;
  double width = 0;
  double height = 0;
  std::optional<ColorMode> color_mode;
  std::optional<double> channels;
  std::optional<double> bits_per_channel;
  // 256 entries (r, g, b) 0..255, Indexed files only.
  std::optional<std::vector<std::array<double, 3>>> palette;
  std::optional<PsdImageResources> image_resources;
  std::optional<GlobalLayerMaskInfo> global_layer_mask_info;
  // The layer tree, bottom-most first.
  std::optional<std::vector<PsdLayer>> children;
  std::optional<RgbaImage> canvas;
  std::optional<RgbaImage> image_data;
  // Every byte after the layer and mask section, with keep_raw_data.
  std::optional<std::vector<std::uint8_t>> raw_remainder;
};

}  // namespace orvo::psd
