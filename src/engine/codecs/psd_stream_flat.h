#pragma once
// What every way of opening a PSD shares: the 26-byte file header, and the flat
// layer list that the flat opens produce (FlatPsd, FlatLayer, GroupEntry).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/codecs/psd_stream_curves.h"
#include "engine/codecs/psd_stream_reader.h"

namespace orvo::engine::codecs {

// The PSD file header, big-endian numbers at fixed offsets.
struct PsdFileHeader {
  PsdKey signature{};             // 0: "8BPS"
  std::uint16_t version = 0;      // 4: 1 PSD, 2 PSB
  std::uint16_t channels = 0;     // 12
  std::uint32_t height = 0;       // 14
  std::uint32_t width = 0;        // 18
  std::uint16_t depth = 0;        // 22: bits per sample
  std::uint16_t colour_mode = 0;  // 24: 3 is RGB

  static PsdFileHeader parse(const std::array<std::uint8_t, 26>& bytes);
  bool operator==(const PsdFileHeader&) const = default;
};

// One folder kept around a flat layer; equal indices name the same folder.
struct GroupEntry {
  std::string label;
  std::uint64_t index = 0;
  bool hidden = false;
  bool operator==(const GroupEntry&) const = default;
};

struct FlatLayer {
  std::string id;  // "L{}" with the layer's position, from 0
  std::string name;
  std::string blend;                              // "Normal", "Multiply", ...
  std::vector<std::uint8_t> pixels;               // interleaved RGBA; 4, 8 or 16 bytes a pixel
  std::vector<GroupEntry> groups;                 // outermost first
  std::optional<std::vector<std::uint8_t>> mask;  // one byte a pixel, 255 shown
  std::optional<PsdCurvesStageRecord> curves;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float opacity = 1.0f;
  bool transparency_locked = false;
  bool hidden = false;
  bool is_group = false;

  // Bytes a pixel of `pixels` (4, 8 or 16), 0 for an empty layer: the sample
  // depth shows in the length whatever reader made the layer.
  std::uint64_t bytes_per_pixel() const;
};

struct FlatPsd {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<FlatLayer> layers;  // bottom layer first
};

}  // namespace orvo::engine::codecs
