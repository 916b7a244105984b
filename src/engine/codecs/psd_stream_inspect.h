#pragma once
// The inspection of a PSD before any pixel is decoded: the header checks, the
// section bounds, the layer records and their accounting, and every reason the
// streaming decoder could not render the layers faithfully, in plain text.
// The opens decide on the result.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codecs/psd_stream_curves_layers.h"
#include "engine/codecs/psd_stream_flat.h"
#include "engine/codecs/psd_stream_records.h"

namespace orvo::engine::codecs {

inline constexpr std::string_view kLinearLightBlendSpace = "files.psd.linear_light_blend_space";
inline constexpr std::string_view kSeparableBlendSpace = "files.psd.separable_blend_space";
inline constexpr std::size_t kDisplayNameChars = 256;
inline constexpr std::size_t kMaxFolderNesting = 32;

struct PsdStreamInspection {
  std::optional<std::uint64_t> layer_record_count;
  std::vector<std::string> adjustment_summary;   // sorted, unique
  std::vector<std::string> reasons;              // sorted, unique
  std::vector<std::string> unsupported_notes;    // record order
  std::vector<std::string> smart_object_layers;  // record order
  std::vector<PsdCurvesLayer> curves_layers;
  std::uint64_t plain_layer_count = 0;
  std::uint64_t decoded_bytes = 0;
  std::uint64_t smart_object_blocks = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t depth = 0;
  bool unqualified_global_block = false;
  std::vector<PsdLayerRecord> records;
  std::uint64_t image_data_offset = 0;
  std::uint64_t file_length = 0;
  std::uint16_t channel_count = 0;
  bool operator==(const PsdStreamInspection&) const = default;
};

// The first 256 characters (code points) of a record's name.
std::string record_display_name(const PsdLayerRecord& record);

// Small questions over the layer records that the accounting and the
// blend-space checks ask.
std::vector<const PsdLayerRecord*> collect_plain_layers_between(
    std::span<const PsdLayerRecord> records);
std::vector<std::string> rebuild_adjustment_summary(std::span<const PsdLayerRecord> records,
                                                    std::span<const PsdCurvesLayer> curves);
bool any_profile_sensitive_pixel_blend(std::span<const PsdLayerRecord> records);
bool any_separable_blend(std::span<const PsdLayerRecord> records);
bool any_foreign_layer_block(std::span<const PsdLayerRecord> records);
std::uint64_t count_smart_object_blocks(std::span<const std::string> keys);

namespace psd_stream {

// The inspection over any reader: `file_length` is asked once, after the
// header checks, and gives the source length (or the failure text).
PsdResult<PsdStreamInspection> inspect_source(
    PsdReader& reader, const std::array<std::uint8_t, 26>& header,
    const std::function<PsdResult<std::uint64_t>()>& file_length, bool read_layers,
    bool read_curves);

// The three readers, each with its own way of finding the source length.
PsdResult<PsdStreamInspection> inspect(CursorReader& reader,
                                       const std::array<std::uint8_t, 26>& header, bool read_layers,
                                       bool read_curves);
PsdResult<PsdStreamInspection> inspect(CapturedPsdReader& reader,
                                       const std::array<std::uint8_t, 26>& header, bool read_layers,
                                       bool read_curves);
PsdResult<PsdStreamInspection> inspect(PsdFileReader& reader,
                                       const std::array<std::uint8_t, 26>& header, bool read_layers,
                                       bool read_curves);

}  // namespace psd_stream

}  // namespace orvo::engine::codecs
