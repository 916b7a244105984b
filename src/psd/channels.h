#pragma once
// Decoding of stored channel data (raw, RLE, ZIP, ZIP with prediction; 1, 8,
// 16 and 32 bits per sample) into 8-bit RGBA.

#include <cstdint>
#include <optional>
#include <span>

#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

class Reader;
struct ByteView;

// One file sample to 8 bits: 16-bit gives its high byte, 32-bit singles are
// clamped to 0..1, scaled by 255 and rounded.
std::uint8_t sample_to_8(const std::uint8_t* p, unsigned depth);

// Writes the samples of `bytes` (followed by zeros up to `size`) at offset,
// offset + stride, ... of the target.
void write_raw_channel(std::span<const std::uint8_t> bytes, std::uint64_t size, RgbaImage* target, unsigned depth,
                       unsigned stride, unsigned offset);

// Channels stored one after another behind one row-count table.
Status decode_rle_channels(Reader& r, RgbaImage* target, std::uint32_t width, std::uint32_t height, unsigned depth,
                           unsigned stride, std::span<const unsigned> offsets, bool large);

// Inflates one ZIP channel (zlib or raw deflate; at most width x height x
// bytes per sample) and writes it. Corrupt data writes nothing.
void decode_zip_channel(std::span<const std::uint8_t> bytes, RgbaImage* target, std::uint32_t width,
                        std::uint32_t height, unsigned depth, unsigned stride, unsigned offset, bool prediction);

// Writes already inflated ZIP samples, undoing prediction first.
void write_zip_samples(std::span<std::uint8_t> inflated, RgbaImage* target, std::uint32_t width, std::uint32_t height,
                       unsigned depth, unsigned stride, unsigned offset, bool prediction);

// One stored channel read through `r`.
Status decode_channel(Reader& r, std::uint64_t length, RgbaImage* target, PsdCompression compression,
                      std::uint32_t width, std::uint32_t height, unsigned depth, unsigned offset, bool large,
                      unsigned stride);

enum class LayerImageKind : std::uint8_t { Layer, UserMask, RealUserMask };

// The layer's image or one of its mask images from its stored channels.
// `parent` supplies the memory budget.
Result<std::optional<RgbaImage>> decode_layer_image(const PsdLayer& layer, LayerImageKind kind, Reader& parent);

// Decodes and stores the layer's image and mask images.
Status decode_layer_images(PsdLayer& layer, bool store_as_image_data, Reader& parent);

}  // namespace orvo::psd
