#pragma once
// Decoding one layer channel of a PSD: the checks every channel passes before
// a row is read, the four compression codes (raw, RLE, ZIP, ZIP with
// prediction), and the row stores that put a decoded row into an interleaved
// RGBA canvas or into a layer's 8-bit mask plane.
//
// Canvas layout: interleaved RGBA, rows from the top; 8-bit samples are bytes,
// 16-bit samples little-endian unsigned, 32-bit samples little-endian floats.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/codecs/psd_stream_reader.h"
#include "engine/codecs/psd_stream_records.h"

namespace orvo::engine::codecs {

// Receives each decoded row (big-endian samples, width x depth/8 bytes).
using PsdRowSink =
    std::function<PsdResult<void>(std::uint32_t row, std::span<const std::uint8_t> bytes)>;

// Decodes the channel's rows over a width x height rectangle (both non-zero)
// and hands each to `sink`; the first failure ends the channel.
PsdResult<void> decode_channel_rows(PsdReader& reader, const PsdChannelInfo& channel,
                                    std::uint32_t width, std::uint32_t height, std::uint16_t depth,
                                    const PsdRowSink& sink);

// Undoes the horizontal prediction of one ZIP-with-prediction row in place.
void reverse_row_prediction(std::span<std::uint8_t> row, std::uint16_t depth, std::uint32_t width);

// Where mask rows land: the mask rectangle relative to the layer's, and the
// layer-sized plane.
struct MaskRowTarget {
  LayerRect mask_rect;
  LayerRect layer_rect;
  std::uint16_t depth = 8;
  std::span<std::uint8_t> plane;  // layer width x layer height bytes
};
PsdResult<void> store_mask_row(const MaskRowTarget& target, std::uint32_t row,
                               std::span<const std::uint8_t> bytes);

// One component of one canvas, as the decode workers write it.
struct CanvasRowTarget {
  std::span<std::uint8_t> canvas;
  std::uint32_t width = 0;
  std::uint32_t component = 0;  // 0 red, 1 green, 2 blue, 3 alpha
  std::uint16_t depth = 8;
};
PsdResult<void> store_canvas_row(const CanvasRowTarget& target, std::uint32_t row,
                                 std::span<const std::uint8_t> bytes);

namespace psd_stream {

// PackBits expansion of one row into exactly `out.size()` bytes.
PsdResult<void> unpack_bits_row(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);

// Writes a big-endian channel row into `component` of row `row` of a canvas
// `width` pixels wide (as many samples as both hold).
PsdResult<void> store_channel_row(std::span<std::uint8_t> canvas, std::uint32_t width,
                                  std::uint32_t row, std::uint32_t component, std::uint16_t depth,
                                  std::span<const std::uint8_t> bytes);

// A canvas of zero colour and opaque alpha (255, 65535 or 1.0).
PsdResult<std::vector<std::uint8_t>> opaque_canvas(std::uint32_t width, std::uint32_t height,
                                                   std::uint16_t depth);

}  // namespace psd_stream

}  // namespace orvo::engine::codecs
