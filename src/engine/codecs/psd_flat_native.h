#pragma once
// The shortest way from a flattened 8-bit RGB PSD to a flat layer: a file
// without layers whose merged image is stored uncompressed is read straight
// into one RGBA "Background" layer, row by row. Any other file is declined.

#include <optional>

#include "engine/codecs/psd_stream_flat.h"
#include "engine/codecs/psd_stream_reader.h"

namespace orvo::engine::codecs {

// A section length: four bytes, big-endian; a read failure gives the system's
// description.
PsdResult<std::uint32_t> read_section_length(PsdReader& reader);

// Nothing when the file is declined; else the document or a failure text.
PsdResult<std::optional<FlatPsd>> read_native_merged_image(PsdFileReader& reader,
                                                           const PsdFileHeader& header);

}  // namespace orvo::engine::codecs
