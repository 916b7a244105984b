#pragma once
// The layer record reader of the streaming PSD reader: one PsdLayerRecord per
// layer record of a layer-info area, every channel placed at the absolute
// offset of its data, and, per layer, what the layer uses that the streaming
// decoder does not reproduce (feature notes, adjustment names, tagged blocks
// it does not know, curves block ranges). No pixel is read.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs/psd_stream_reader.h"

namespace orvo::engine::codecs {

struct PsdChannelInfo {
  std::int16_t id = 0;
  std::uint64_t length = 0;  // the channel's bytes, its 2-byte compression code included
  std::uint64_t offset = 0;  // absolute offset of those bytes
  bool operator==(const PsdChannelInfo&) const = default;
};

// Feature notes (exact texts; consumers search for them).
inline constexpr std::string_view kNotePositionRelativeMask = "position-relative layer mask";
inline constexpr std::string_view kNoteMaskFeather = "layer mask feather/density or combined mask";
inline constexpr std::string_view kNoteBlendIf = "Blend If ranges";
inline constexpr std::string_view kNoteFillOpacity = "fill opacity";
inline constexpr std::string_view kNoteKnockout = "knockout blending";
inline constexpr std::string_view kNoteLayerEffects = "layer effects";
inline constexpr std::string_view kNoteVectorMask = "vector mask";
inline constexpr std::string_view kNoteClipped = "clipped layer";
inline constexpr std::string_view kNoteFolder = "folder opacity, mask or blend mode";

inline constexpr std::uint8_t kNoMask = 2;

struct PsdLayerRecord {
  std::string name;
  std::vector<PsdChannelInfo> channels;
  std::vector<std::string> adjustment_names;    // sorted, unique
  std::vector<BlockBounds> curves_blocks;       // whole "curv" blocks, header and pad included
  std::vector<std::string> feature_notes;       // sorted, unique
  std::vector<std::string> unsupported_blocks;  // sorted, unique
  std::uint64_t adjustment_block_count = 0;
  BlockBounds mask_data;
  LayerRect mask_rect;
  std::uint8_t mask_default_colour = 0;
  // kNoMask without mask data, else bit 1 of the mask flags (1 = disabled).
  std::uint8_t mask_state = kNoMask;
  LayerRect rect;
  PsdKey blend_key{};
  std::uint32_t section_type = 0;
  std::uint8_t opacity = 0;
  std::uint8_t flags = 0;

  bool has_note(std::string_view note) const;
  bool operator==(const PsdLayerRecord&) const = default;
};

// Limits of one layer-info area.
inline constexpr std::uint32_t kMaxLayerChannels = 56;
inline constexpr std::uint64_t kMaxLayerMetadataBytes = 33'554'432;
inline constexpr std::uint64_t kMaxTaggedBlocks = 65'536;
inline constexpr std::uint32_t kMaxNameUnits = 32'768;

namespace psd_stream {

// Reads the records of the layer-info area whose layer count is at `start` and
// which ends at `end` (records and channel data). On success the reader stands
// where the channel image data begins.
PsdResult<std::vector<PsdLayerRecord>> read_layer_records(PsdReader& reader, std::uint64_t start,
                                                          std::uint64_t end);

}  // namespace psd_stream

}  // namespace orvo::engine::codecs
