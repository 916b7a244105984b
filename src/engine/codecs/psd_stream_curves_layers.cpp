#include "engine/codecs/psd_stream_curves_layers.h"

#include <algorithm>
#include <limits>

#include "engine/codecs/psd_stream_try.h"
#include "engine/codecs/psd_stream_walks.h"

namespace orvo::engine::codecs {

namespace {

std::int32_t be_i32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                   (std::uint32_t{b[at + 2]} << 8) | b[at + 3]);
}

// The document's profile digest: present when exactly one ICC resource exists
// and it was small enough to read.
PsdResult<std::optional<core::Sha256Digest>> profile_digest(PsdReader& reader, std::uint64_t start,
                                                            std::uint64_t end) {
  std::uint64_t count = 0;
  std::optional<core::Sha256Digest> first;
  ORVO_PSD_CHECK(walk_image_resources(
      reader, start, end, [&](const ImageResourceFrame& frame) -> PsdResult<void> {
        if (frame.id != kIccResourceId) return {};
        if (++count > 1) return {};
        const std::uint64_t size = frame.data.end - frame.data.start;
        if (size > kMaxIccResourceBytes) return {};
        ORVO_PSD_TRY(bytes, read_bytes(reader, static_cast<std::size_t>(size)));
        first = core::sha256(*bytes);
        return {};
      }));
  if (count != 1) return std::optional<core::Sha256Digest>{};
  return first;
}

}  // namespace

PsdResult<std::vector<PsdCurvesLayer>> collect_curves_layers(
    PsdReader& reader, std::uint64_t resources_start, std::uint64_t resources_end,
    std::uint16_t depth, const std::vector<PsdLayerRecord>& records) {
  ORVO_PSD_TRY(digest, profile_digest(reader, resources_start, resources_end));
  std::vector<PsdCurvesLayer> layers;
  std::uint64_t group_depth = 0;
  std::uint64_t budget = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PsdLayerRecord& rec = records[i];
    const bool top_level = group_depth == 0;
    if (rec.section_type == 1 || rec.section_type == 2) {
      if (group_depth > 0) --group_depth;
      continue;
    }
    if (rec.section_type == 3) {
      if (group_depth == std::numeric_limits<std::uint64_t>::max())
        return psd_fail("PSD folder nesting overflow");
      ++group_depth;
      continue;
    }
    if (rec.curves_blocks.size() != 1 || rec.adjustment_block_count != 1) continue;
    const BlockBounds block = rec.curves_blocks.front();
    const std::uint64_t block_len = block.end - block.start;
    if (block_len > kMaxCurvesBlockBytes) continue;
    ORVO_PSD_CHECK(seek_to(reader, block.start));
    ORVO_PSD_TRY(block_bytes, read_bytes(reader, static_cast<std::size_t>(block_len)));
    auto parsed = parse_measured_curves(*block_bytes);
    if (!parsed) continue;

    std::optional<CurvesImportMask> mask;
    const auto user_mask = std::count_if(rec.channels.begin(), rec.channels.end(),
                                         [](const PsdChannelInfo& c) { return c.id == -2; });
    if (rec.mask_state != kNoMask) {
      if (rec.mask_data.end - rec.mask_data.start != 20) continue;
      ORVO_PSD_CHECK(seek_to(reader, rec.mask_data.start));
      ORVO_PSD_TRY(mask_bytes, read_bytes(reader, 20));
      if (user_mask != 1) continue;
      const auto channel = std::find_if(rec.channels.begin(), rec.channels.end(),
                                        [](const PsdChannelInfo& c) { return c.id == -2; });
      if (channel->length != 2) continue;
      ORVO_PSD_CHECK(seek_to(reader, channel->offset));
      ORVO_PSD_TRY(code, read_bytes(reader, 2));
      CurvesImportMask m;
      for (std::size_t k = 0; k < 4; ++k) m.bounds[k] = be_i32(*mask_bytes, 4 * k);
      m.default_colour = (*mask_bytes)[16];
      m.flags = (*mask_bytes)[17];
      m.padding.assign(mask_bytes->begin() + 18, mask_bytes->end());
      m.encoded_plane = std::move(*code);
      mask = std::move(m);
    } else if (user_mask != 0) {
      continue;
    }

    PsdCurvesCase facts;
    facts.version = 1;
    facts.colour_mode = 3;
    facts.depth = depth;
    facts.profile_sha256 = *digest;
    facts.blend_key = rec.blend_key;
    facts.opacity = rec.opacity;
    facts.visible = (rec.flags & 0x02) == 0;
    facts.blend_if_neutral = !rec.has_note(kNoteBlendIf);
    facts.has_effects = rec.has_note(kNoteLayerEffects);
    facts.has_vector_mask = rec.has_note(kNoteVectorMask);
    facts.has_knockout = rec.has_note(kNoteKnockout);
    facts.fill_opaque = !rec.has_note(kNoteFillOpacity);
    facts.clipped = rec.has_note(kNoteClipped);
    facts.top_level = top_level;
    facts.curves_block_count = 1;
    facts.adjustment_block_count = 1;
    facts.mask = mask;
    auto disposition = check_measured_curves_case(*parsed, facts);
    if (!disposition) continue;

    budget += block_len + rec.name.size() + 1024;
    if (budget > kMaxCurvesMetadataBytes)
      return psd_fail("PSD Curves metadata exceeds the 32 MiB safety limit");
    layers.push_back(PsdCurvesLayer{rec.name, std::move(*parsed), std::move(mask), i, facts.visible,
                                    *disposition, rec.opacity});
  }
  return layers;
}

}  // namespace orvo::engine::codecs
