#include "engine/codecs/psd_stream_records.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "engine/codecs/psd_stream_keys.h"
#include "engine/codecs/psd_stream_try.h"
#include "psd/text.h"

namespace orvo::engine::codecs {

bool PsdLayerRecord::has_note(std::string_view note) const {
  return std::find(feature_notes.begin(), feature_notes.end(), note) != feature_notes.end();
}

namespace psd_stream {

namespace {

constexpr PsdKey k8BIM = psd_key("8BIM");

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// Running totals across the records of one section.
struct Totals {
  std::uint64_t metadata = 0;
  std::uint64_t blocks = 0;
};

// The tagged blocks of one record's extra data, from the reader's position to
// x_end.
PsdResult<void> read_tagged_blocks(PsdReader& reader, std::uint64_t x_end, Totals& totals,
                                   PsdLayerRecord& record, std::optional<PsdKey>& divider_key) {
  for (;;) {
    ORVO_PSD_TRY(pos, position_of(reader));
    if (saturating_add(*pos, 12) > x_end) return {};
    if (++totals.blocks > kMaxTaggedBlocks)
      return psd_fail(
          "PSD has too many layer records for the metadata safety limit; open the merged image "
          "instead");
    ORVO_PSD_TRY(signature, read_key(reader));
    if (*signature != k8BIM) return psd_fail("PSD additional layer record is invalid");
    ORVO_PSD_TRY(key, read_key(reader));
    ORVO_PSD_TRY(data, read_block_bounds(reader, x_end));
    const std::uint64_t d_start = data->start;
    const std::uint64_t d_end = data->end;
    const std::uint64_t size = d_end - d_start;

    if (auto adjustment = psd_adjustment_name(*key)) {
      if (*key == psd_key("curv"))
        record.curves_blocks.push_back({d_start - 12, d_end + (size & 1)});
      record.adjustment_names.emplace_back(*adjustment);
      record.unsupported_blocks.emplace_back(*adjustment);
      ++record.adjustment_block_count;
    } else if (!is_known_layer_block(*key)) {
      record.unsupported_blocks.push_back(psd_block_key_text(*key));
    }

    const PsdKey& k = *key;
    if (k == psd_key("iOpa")) {
      if (size > 0) {
        ORVO_PSD_TRY(fill, read_u8(reader));
        if (*fill != 255) record.feature_notes.emplace_back(kNoteFillOpacity);
      }
    } else if (k == psd_key("knko")) {
      if (size >= 4) {
        ORVO_PSD_TRY(value, read_key(reader));
        if (std::any_of(value->begin(), value->end(), [](std::uint8_t b) { return b != 0; }))
          record.feature_notes.emplace_back(kNoteKnockout);
      }
    } else if (k == psd_key("lfx2") || k == psd_key("lmfx") || k == psd_key("lrFX")) {
      record.feature_notes.emplace_back(kNoteLayerEffects);
    } else if (k == psd_key("vmsk") || k == psd_key("vsms")) {
      record.feature_notes.emplace_back(kNoteVectorMask);
    } else if (k == psd_key("lsct") || k == psd_key("lsdk")) {
      // A divider too short for its type would be read from the next block.
      if (size < 4) return psd_fail("PSD folder record is invalid");
      ORVO_PSD_TRY(type, read_be_u32(reader));
      record.section_type = *type;
      if (size >= 12) {
        ORVO_PSD_TRY(sig, read_key(reader));
        if (*sig != k8BIM) return psd_fail("PSD folder record is invalid");
        ORVO_PSD_TRY(blend, read_key(reader));
        divider_key = *blend;
      }
    } else if (k == psd_key("luni")) {
      const std::string_view bad_name = "PSD layer name is too long or truncated";
      if (size < 4) return psd_fail(bad_name);
      ORVO_PSD_TRY(units, read_be_u32(reader));
      ORVO_PSD_TRY(here, position_of(reader));
      const std::uint64_t room = *here < d_end ? d_end - *here : 0;
      if (*units > kMaxNameUnits || 2 * std::uint64_t{*units} > room) return psd_fail(bad_name);
      ORVO_PSD_TRY(raw, read_bytes(reader, 2 * std::size_t{*units}));
      std::vector<std::uint16_t> code_units(*units);
      for (std::size_t i = 0; i < code_units.size(); ++i)
        code_units[i] = static_cast<std::uint16_t>(((*raw)[2 * i] << 8) | (*raw)[2 * i + 1]);
      record.name = psd::decode_utf16_lossy(code_units);
    }
    if (auto s = seek_to(reader, d_end + (size & 1)); !s) return s;
  }
}

PsdResult<PsdLayerRecord> read_record(PsdReader& reader, std::uint64_t end, Totals& totals) {
  PsdLayerRecord record;
  ORVO_PSD_TRY(pos, position_of(reader));
  if (saturating_add(*pos, 34) > end) return psd_fail("PSD layer records are truncated");
  ORVO_PSD_TRY(rect, read_layer_rect(reader));
  record.rect = *rect;
  ORVO_PSD_TRY(channel_count, read_be_u16(reader));
  if (*channel_count > kMaxLayerChannels) return psd_fail("PSD layer has too many channels");
  record.channels.reserve(*channel_count);
  for (unsigned c = 0; c < *channel_count; ++c) {
    ORVO_PSD_TRY(id, read_be_u16(reader));
    ORVO_PSD_TRY(length, read_be_u32(reader));
    record.channels.push_back({static_cast<std::int16_t>(*id), *length, 0});
  }
  ORVO_PSD_TRY(blend_signature, read_key(reader));
  if (*blend_signature != k8BIM) return psd_fail("PSD layer blend record is invalid");
  ORVO_PSD_TRY(blend_key, read_key(reader));
  ORVO_PSD_TRY(opacity, read_u8(reader));
  ORVO_PSD_TRY(clipping, read_u8(reader));
  ORVO_PSD_TRY(flags, read_u8(reader));
  ORVO_PSD_TRY(filler, read_u8(reader));
  (void)filler;
  record.opacity = *opacity;
  record.flags = *flags;

  ORVO_PSD_TRY(extra, read_block_bounds(reader, end));
  const std::uint64_t x_end = extra->end;
  const std::uint64_t extra_len = x_end - extra->start;
  if (extra_len > std::numeric_limits<std::uint64_t>::max() - totals.metadata)
    return psd_fail("PSD metadata size overflow");
  totals.metadata += extra_len;
  if (totals.metadata > kMaxLayerMetadataBytes)
    return psd_fail("PSD layer metadata exceeds the 32 MiB safety limit");

  // Layer mask data.
  ORVO_PSD_TRY(mask, read_block_bounds(reader, x_end));
  record.mask_data = *mask;
  record.mask_state = kNoMask;
  if (mask->end > mask->start) {
    const std::uint64_t mask_len = mask->end - mask->start;
    if (mask_len < 18) return psd_fail("PSD layer mask record is incomplete");
    ORVO_PSD_TRY(mask_rect, read_layer_rect(reader));
    record.mask_rect = *mask_rect;
    ORVO_PSD_TRY(default_colour, read_u8(reader));
    ORVO_PSD_TRY(mask_flags, read_u8(reader));
    record.mask_default_colour = *default_colour;
    if (*mask_flags & 0x01) record.feature_notes.emplace_back(kNotePositionRelativeMask);
    if (mask_len > 20 || (*mask_flags & 0x1C) != 0)
      record.feature_notes.emplace_back(kNoteMaskFeather);
    record.mask_state = static_cast<std::uint8_t>((*mask_flags >> 1) & 1);
  }
  if (auto s = seek_to(reader, mask->end); !s) return std::unexpected(std::move(s.error()));

  // Blending ranges.
  ORVO_PSD_TRY(ranges, read_block_bounds(reader, x_end));
  if (ranges->end > ranges->start) {
    if ((ranges->end - ranges->start) % 8 != 0) return psd_fail("PSD blending ranges are invalid");
    static constexpr std::array<std::uint8_t, 8> kFull{0x00, 0x00, 0xFF, 0xFF,
                                                       0x00, 0x00, 0xFF, 0xFF};
    bool differs = false;
    for (std::uint64_t at = ranges->start; at < ranges->end; at += 8) {
      std::array<std::uint8_t, 8> entry{};
      if (auto r = reader.read_exact(entry); !r)
        return std::unexpected(psd_io_error_text(std::move(r.error())));
      differs = differs || entry != kFull;
    }
    if (differs) record.feature_notes.emplace_back(kNoteBlendIf);
  }

  // Length-prefixed name, padded with its length byte to a multiple of 4.
  ORVO_PSD_TRY(name_len, read_u8(reader));
  ORVO_PSD_TRY(name_bytes, read_bytes(reader, *name_len));
  record.name = psd::utf8_lossy(*name_bytes);
  const unsigned pad = (3u - *name_len % 4u + 4u) % 4u;
  if (pad != 0) {
    ORVO_PSD_TRY(here, position_of(reader));
    if (auto s = seek_to(reader, *here + pad); !s) return std::unexpected(std::move(s.error()));
  }

  std::optional<PsdKey> divider_key;
  if (auto r = read_tagged_blocks(reader, x_end, totals, record, divider_key); !r)
    return std::unexpected(std::move(r.error()));
  ORVO_PSD_TRY(after, position_of(reader));
  if (*after > x_end) return psd_fail("PSD layer metadata padding is invalid");
  if (auto s = seek_to(reader, x_end); !s) return std::unexpected(std::move(s.error()));

  if (*clipping != 0) record.feature_notes.emplace_back(kNoteClipped);
  record.blend_key = divider_key.value_or(*blend_key);
  if (record.section_type == 1 || record.section_type == 2) {
    const bool plain =
        record.opacity == 255 &&
        (record.blend_key == psd_key("norm") || record.blend_key == psd_key("pass")) &&
        record.mask_state == kNoMask;
    if (!plain) record.feature_notes.emplace_back(kNoteFolder);
  }
  sort_unique(record.adjustment_names);
  sort_unique(record.unsupported_blocks);
  sort_unique(record.feature_notes);
  return record;
}

}  // namespace

PsdResult<std::vector<PsdLayerRecord>> read_layer_records(PsdReader& reader, std::uint64_t start,
                                                          std::uint64_t end) {
  if (auto s = seek_to(reader, start); !s) return std::unexpected(std::move(s.error()));
  std::vector<PsdLayerRecord> records;
  if (start == end) return records;
  ORVO_PSD_TRY(raw_count, read_be_u16(reader));
  const auto count =
      static_cast<std::size_t>(std::abs(static_cast<int>(static_cast<std::int16_t>(*raw_count))));
  if (count == 0) return records;
  records.reserve(count);
  Totals totals;
  for (std::size_t i = 0; i < count; ++i) {
    ORVO_PSD_TRY(record, read_record(reader, end, totals));
    records.push_back(std::move(*record));
  }
  ORVO_PSD_TRY(data_start, position_of(reader));
  std::uint64_t p = *data_start;
  for (auto& record : records) {
    for (auto& channel : record.channels) {
      channel.offset = p;
      if (channel.length > std::numeric_limits<std::uint64_t>::max() - p)
        return psd_fail("PSD channel size overflow");
      p += channel.length;
      if (p > end) return psd_fail("PSD channel data extends beyond its layer section");
    }
  }
  return records;
}

}  // namespace psd_stream

}  // namespace orvo::engine::codecs
