#pragma once
// Pieces shared by the document writer and the layer-record writer.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "psd/psd_writer.h"

namespace orvo::psd {

struct ChannelRecord {
  std::int8_t id = 0;
  std::uint8_t compression = 0;
  std::vector<std::uint8_t> data;
  std::uint64_t length = 2;  // data length + 2
};

struct PreparedLayer {
  const PsdLayer* layer = nullptr;
  std::vector<ChannelRecord> channels;
  std::array<std::int32_t, 4> rect{};  // top, left, bottom, right
  std::optional<std::array<std::int32_t, 4>> mask_rect;
  std::optional<std::array<std::int32_t, 4>> real_rect;
};

struct LayerWriteParams {
  PsdWriteOptions options;
  bool psb = false;
  bool compress = false;
  unsigned depth = 8;
};

Result<PreparedLayer> prepare_layer(const PsdLayer& layer, std::size_t index, const LayerWriteParams& p);

// The layer count, the records and their channel data.
Status write_layer_records(Writer& w, const std::vector<PsdLayer>& layers, bool transparency,
                           const LayerWriteParams& p);

}  // namespace orvo::psd
