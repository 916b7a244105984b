#pragma once
// The closed key tables of the streaming PSD reader: blend-mode names of layer
// records, display names of adjustment blocks, the tagged blocks the reader
// knows and does not report, and the text of any key for messages. Keys are
// four bytes compared byte for byte ("hue " and "hue2" differ).

#include <optional>
#include <string>
#include <string_view>

#include "engine/codecs/psd_stream_reader.h"

namespace orvo::engine::codecs {

// "Normal", "Multiply", ... or "PSD blend mode '{}' is not supported; open the
// merged image instead".
PsdResult<std::string_view> psd_blend_mode_name(const PsdKey& key);

// The display name of an adjustment-layer block ("Curves"), or nothing.
std::optional<std::string_view> psd_adjustment_name(const PsdKey& key);

// The thirteen tagged blocks the record reader does not list as unsupported.
bool is_known_layer_block(const PsdKey& key);

// The key's bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string psd_block_key_text(const PsdKey& key);

}  // namespace orvo::engine::codecs
