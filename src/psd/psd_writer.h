#pragma once
// The document writer: a PsdDocument to the bytes of a PSD or PSB file.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

class Writer;

struct PsdWriteOptions {
  bool psb = false;                      // version 2, wider lengths, no 30000-pixel limit
  bool compress = false;                 // layer and mask channels as ZIP instead of RLE
  bool trim_image_data = false;          // crop layers to their non-transparent pixels
  bool keep_bottom_transparency = false; // the bottom layer always gets a transparency channel
  bool skip_text_engine_data = false;    // leave out the "Txt2" block
};

// What every tagged-block writer receives.
struct WriteContext {
  PsdWriteOptions options;
  bool psb = false;
  std::unordered_set<std::uint32_t> layer_ids;  // "lyid" values already written
};

// Writes the whole file; a refusal returns no bytes.
Result<std::vector<std::uint8_t>> write_psd(const PsdDocument& doc, const PsdWriteOptions& options = {});

// The layer tree flattened to records, bottom-most first, groups expanded
// into a bounding divider, the children and the group record.
Result<std::vector<PsdLayer>> build_layer_list(const std::optional<std::vector<PsdLayer>>& children);

// Every present layer-information record of `info`, framed in table order.
Status write_additional_info_blocks(Writer& w, const AdditionalInfo& info, WriteContext& ctx);

// Channel encoding by compression (1 RLE, 2 ZIP) and depth (8, 16, 32).
Result<std::vector<std::uint8_t>> encode_channel_data(const RgbaImage& image, std::span<const unsigned> offsets,
                                                      unsigned compression, bool psb, unsigned depth);

// One pattern record of a "Patt" block.
Status write_pattern(Writer& w, const PsdPattern& pattern);

}  // namespace orvo::psd
