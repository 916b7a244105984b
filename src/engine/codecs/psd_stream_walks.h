#pragma once
// The two section walks the streaming PSD decoder makes before it reads any
// layer record: the layer-and-mask section (which byte range holds the layer
// records, and whether the section carries global blocks the engine does not
// qualify) and the image resources (whether the ICC profile is absent or the
// engine's working profile).

#include <cstdint>
#include <functional>
#include <span>

#include "engine/codecs/psd_stream_reader.h"

namespace orvo::engine::codecs {

struct LayerMaskScope {
  std::uint64_t start = 0;   // the layer records to use: the layer info's data,
  std::uint64_t end = 0;     // or the data of the chosen Lr16/Lr32 block
  bool unqualified = false;  // a global block outside the qualified keys
  bool operator==(const LayerMaskScope&) const = default;
};

// Walks the section [start, end) from the reader's position (its start).
PsdResult<LayerMaskScope> walk_layer_mask_section(PsdReader& reader, std::uint64_t start,
                                                  std::uint64_t end, std::uint16_t depth);

// The same walk with two extra modes: with a probe, the walk is bounded to 4,096
// global blocks, asks the probe before each and must end exactly at the
// section end; strict refuses the program's own identity blocks and competing
// native layer trees.
PsdResult<LayerMaskScope> probe_layer_mask_section(PsdReader& reader, std::uint64_t start,
                                                   std::uint64_t end, std::uint16_t depth,
                                                   const std::function<bool()>& probe, bool strict);

// Resource framing limits shared by the resource walks.
inline constexpr std::uint64_t kMaxImageResources = 65'536;
inline constexpr std::uint64_t kMaxIccResourceBytes = 4'194'304;
inline constexpr std::uint16_t kIccResourceId = 1039;

// True when the image resources [start, end) hold no ICC profile, or exactly
// one that is the working profile (its linear variant at 32 bits).
PsdResult<bool> check_resource_icc(PsdReader& reader, std::uint64_t start, std::uint64_t end,
                                   std::uint16_t depth);

// One image resource as the resource walks frame it.
struct ImageResourceFrame {
  std::uint16_t id = 0;
  BlockBounds data;
};

// Walks the resources of [start, end), calling `visit` for each (the reader
// stands at the data's start; the visitor may move it). Used by the ICC check
// and by the curves collection, so both frame resources alike.
PsdResult<void> walk_image_resources(
    PsdReader& reader, std::uint64_t start, std::uint64_t end,
    const std::function<PsdResult<void>(const ImageResourceFrame&)>& visit);

// Whether the profile parses as an RGB profile and equals the working
// profile (the linear variant when `linear`).
bool is_rgb_working_profile(std::span<const std::uint8_t> profile, bool linear);

}  // namespace orvo::engine::codecs
