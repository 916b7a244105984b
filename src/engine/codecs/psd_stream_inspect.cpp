#include "engine/codecs/psd_stream_inspect.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "engine/codecs/psd_stream_keys.h"
#include "engine/codecs/psd_stream_try.h"
#include "engine/codecs/psd_stream_walks.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::codecs {

namespace {

constexpr std::array<PsdKey, 13> kProfileSensitiveKeys{
    psd_key("colr"), psd_key("dkCl"), psd_key("fdiv"), psd_key("fsub"), psd_key("hMix"),
    psd_key("hue "), psd_key("lbrn"), psd_key("lddg"), psd_key("lgCl"), psd_key("lum "),
    psd_key("pLit"), psd_key("vLit"), psd_key("sat "),
};
constexpr std::array<PsdKey, 9> kSeparableKeys{
    psd_key("colr"), psd_key("dkCl"), psd_key("fdiv"), psd_key("hMix"), psd_key("hue "),
    psd_key("lgCl"), psd_key("lum "), psd_key("sat "), psd_key("vLit"),
};

template <std::size_t N>
bool among(const std::array<PsdKey, N>& keys, const PsdKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool is_pixel_layer(const PsdLayerRecord& r) {
  return r.section_type == 0 && r.adjustment_names.empty();
}

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

bool checked_add(std::uint64_t& total, std::uint64_t add) {
  if (add > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += add;
  return true;
}

PsdResult<void> check_header(const PsdFileHeader& h) {
  if (h.signature != psd_key("8BPS")) return psd_fail("This is not a PSD file");
  if (h.version != 1) return psd_fail("PSB large-document format is not supported by this reader");
  if (h.colour_mode != 3)
    return psd_fail("Only RGB PSD files can be opened in layers; convert the file to RGB first");
  if (h.depth != 8 && h.depth != 16 && h.depth != 32)
    return psd_fail("Only 8-, 16- and 32-bit PSD samples are supported");
  if (h.channels < 3 || h.channels > 56) return psd_fail("PSD RGB channel count is invalid");
  ORVO_PSD_TRY(len, psd_layer_byte_len(h.width, h.height, h.depth));
  return {};
}

// The per-record accounting.
PsdResult<void> account_records(PsdReader& reader, PsdStreamInspection& out) {
  const std::uint64_t bpp = out.depth == 8 ? 4 : out.depth == 16 ? 8 : 16;
  for (const PsdLayerRecord& rec : out.records) {
    const std::string display = record_display_name(rec);
    const bool has_area = rec.rect.width != 0 && rec.rect.height != 0;
    const std::uint64_t smart = count_smart_object_blocks(rec.unsupported_blocks);
    if (smart != 0 && rec.section_type == 0 && has_area) {
      out.smart_object_layers.push_back(display);
      out.smart_object_blocks += smart;
    }
    for (const auto& block : rec.unsupported_blocks)
      out.unsupported_notes.push_back(fmt::format("{}: {}", display, block));
    if (rec.section_type != 0) {
      out.reasons.insert(out.reasons.end(), rec.feature_notes.begin(), rec.feature_notes.end());
      continue;
    }
    ++out.plain_layer_count;
    for (const auto& name : rec.adjustment_names)
      out.adjustment_summary.push_back(fmt::format("{} ({})", display, name));
    if (!rec.adjustment_names.empty()) {
      if (!checked_add(out.decoded_bytes, bpp)) return psd_fail("PSD layer size overflow");
      continue;
    }
    for (const auto& note : rec.feature_notes)
      out.reasons.push_back(fmt::format("{}: {}", display, note));
    if (auto blend = psd_blend_mode_name(rec.blend_key); !blend)
      out.reasons.push_back(fmt::format("{}: {}", display, blend.error()));
    for (const PsdChannelInfo& channel : rec.channels) {
      if (channel.id < -2 || channel.id > 2)
        out.reasons.push_back(fmt::format("{}: channel {}", display, channel.id));
      if (has_area && channel.length >= 2) {
        ORVO_PSD_CHECK(seek_to(reader, channel.offset));
        ORVO_PSD_TRY(code, read_be_u16(reader));
        if (*code > 3)
          out.reasons.push_back(fmt::format("{}: channel compression {}", display, *code));
      }
    }
    std::uint64_t bytes = bpp;
    if (has_area) {
      auto len = psd_layer_byte_len(rec.rect.width, rec.rect.height, out.depth);
      if (len) {
        bytes = *len;
      } else {
        out.reasons.push_back(fmt::format("{}: {}", display, len.error()));
        bytes = saturating_mul(saturating_mul(rec.rect.width, rec.rect.height), bpp);
      }
    }
    if (!checked_add(out.decoded_bytes, bytes)) return psd_fail("PSD layer size overflow");
    if (rec.mask_state == 0) {
      if (rec.mask_rect.width != 0 && rec.mask_rect.height != 0) {
        auto mask_len = limits::checked_image_byte_len(rec.mask_rect.width, rec.mask_rect.height,
                                                       out.depth / 8u);
        if (!mask_len)
          out.reasons.push_back(fmt::format("{}: mask bounds exceed the safety limit ({})",
                                            rec.name, mask_len.error()));
      }
      if (!checked_add(out.decoded_bytes, std::uint64_t{rec.rect.width} * rec.rect.height))
        return psd_fail("PSD mask size overflow");
    }
  }
  return {};
}

PsdResult<void> blend_space_checks(PsdReader& reader, std::uint64_t res_start,
                                   std::uint64_t res_end, PsdStreamInspection& out) {
  const auto& records = out.records;
  const bool linear_light = std::any_of(
      records.begin(), records.end(),
      [](const PsdLayerRecord& r) { return is_pixel_layer(r) && r.blend_key == psd_key("lLit"); });
  if (linear_light) {
    ORVO_PSD_TRY(ok, check_resource_icc(reader, res_start, res_end, out.depth));
    if (!*ok) out.reasons.emplace_back(kLinearLightBlendSpace);
  }
  if (any_profile_sensitive_pixel_blend(records)) {
    ORVO_PSD_TRY(ok, check_resource_icc(reader, res_start, res_end, out.depth));
    if (!*ok) out.reasons.emplace_back(kSeparableBlendSpace);
  }
  if (any_separable_blend(records) && any_foreign_layer_block(records))
    out.reasons.emplace_back(kSeparableBlendSpace);
  return {};
}

PsdResult<void> folder_walk(PsdStreamInspection& out) {
  const auto& records = out.records;
  std::vector<std::size_t> open;
  std::uint64_t path_budget = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PsdLayerRecord& rec = records[i];
    switch (rec.section_type) {
      case 0:
        break;
      case 3:
        if (open.size() >= kMaxFolderNesting)
          return psd_fail("PSD folder nesting exceeds 32; open the merged image instead");
        open.push_back(i);
        break;
      case 1:
      case 2: {
        if (open.empty()) {
          out.reasons.emplace_back("folder header has no matching divider");
          break;
        }
        const std::size_t divider = open.back();
        open.pop_back();
        const auto children = collect_plain_layers_between(
            std::span<const PsdLayerRecord>(records).subspan(divider + 1, i - divider - 1));
        const std::uint64_t cost = saturating_mul(rec.name.size() + 40, children.size());
        path_budget = cost > std::numeric_limits<std::uint64_t>::max() - path_budget
                          ? std::numeric_limits<std::uint64_t>::max()
                          : path_budget + cost;
        if (path_budget > kMaxLayerMetadataBytes)
          return psd_fail(
              "PSD folder paths exceed the metadata safety limit; open the merged image instead");
        if (children.empty()) {
          out.reasons.push_back(fmt::format("{}: empty folder", rec.name));
        } else if (rec.blend_key == psd_key("norm") &&
                   std::any_of(children.begin(), children.end(), [](const PsdLayerRecord* c) {
                     return is_pixel_layer(*c) && c->blend_key != psd_key("norm");
                   })) {
          out.reasons.push_back(
              fmt::format("{}: isolated folder with non-Normal children", rec.name));
        }
        break;
      }
      default:
        out.reasons.emplace_back("unknown folder type");
        break;
    }
  }
  if (!open.empty()) out.reasons.emplace_back("folder divider has no matching header");
  return {};
}

}  // namespace

std::string record_display_name(const PsdLayerRecord& record) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < record.name.size(); ++i) {
    const auto b = static_cast<unsigned char>(record.name[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kDisplayNameChars) return record.name.substr(0, i);
    ++chars;
  }
  return record.name;
}

std::vector<const PsdLayerRecord*> collect_plain_layers_between(
    std::span<const PsdLayerRecord> records) {
  std::vector<const PsdLayerRecord*> plain;
  for (const auto& r : records)
    if (r.section_type == 0) plain.push_back(&r);
  return plain;
}

std::vector<std::string> rebuild_adjustment_summary(std::span<const PsdLayerRecord> records,
                                                    std::span<const PsdCurvesLayer> curves) {
  std::vector<std::string> summary;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (std::any_of(curves.begin(), curves.end(),
                    [&](const PsdCurvesLayer& c) { return c.source_index == i; }))
      continue;
    for (const auto& name : records[i].adjustment_names)
      summary.push_back(fmt::format("{} ({})", records[i].name, name));
  }
  return summary;
}

bool any_profile_sensitive_pixel_blend(std::span<const PsdLayerRecord> records) {
  return std::any_of(records.begin(), records.end(), [](const PsdLayerRecord& r) {
    return is_pixel_layer(r) && among(kProfileSensitiveKeys, r.blend_key);
  });
}

bool any_separable_blend(std::span<const PsdLayerRecord> records) {
  return std::any_of(records.begin(), records.end(),
                     [](const PsdLayerRecord& r) { return among(kSeparableKeys, r.blend_key); });
}

bool any_foreign_layer_block(std::span<const PsdLayerRecord> records) {
  return std::any_of(records.begin(), records.end(), [](const PsdLayerRecord& r) {
    return std::any_of(
        r.unsupported_blocks.begin(), r.unsupported_blocks.end(), [&](const std::string& block) {
          return std::find(r.adjustment_names.begin(), r.adjustment_names.end(), block) ==
                 r.adjustment_names.end();
        });
  });
}

std::uint64_t count_smart_object_blocks(std::span<const std::string> keys) {
  return static_cast<std::uint64_t>(std::count_if(
      keys.begin(), keys.end(),
      [](const std::string& k) { return k == "PlLd" || k == "SoLd" || k == "SoLE"; }));
}

namespace psd_stream {

PsdResult<PsdStreamInspection> inspect_source(
    PsdReader& reader, const std::array<std::uint8_t, 26>& header_bytes,
    const std::function<PsdResult<std::uint64_t>()>& file_length, bool read_layers,
    bool read_curves) {
  const PsdFileHeader header = PsdFileHeader::parse(header_bytes);
  ORVO_PSD_CHECK(check_header(header));
  PsdStreamInspection out;
  out.width = header.width;
  out.height = header.height;
  out.depth = header.depth;
  out.channel_count = header.channels;
  ORVO_PSD_TRY(length, file_length());
  out.file_length = *length;

  ORVO_PSD_CHECK(seek_to(reader, 26));
  ORVO_PSD_TRY(colour_mode_data, read_block_bounds(reader, out.file_length));
  ORVO_PSD_CHECK(seek_to(reader, colour_mode_data->end));
  ORVO_PSD_TRY(resources, read_block_bounds(reader, out.file_length));
  ORVO_PSD_CHECK(seek_to(reader, resources->end));
  ORVO_PSD_TRY(layer_mask, read_block_bounds(reader, out.file_length));
  out.image_data_offset = layer_mask->end;

  if (!read_layers) {
    ORVO_PSD_TRY(len, psd_layer_byte_len(out.width, out.height, out.depth));
    out.plain_layer_count = 1;
    out.decoded_bytes = *len;
    return out;
  }

  ORVO_PSD_TRY(scope,
               walk_layer_mask_section(reader, layer_mask->start, layer_mask->end, out.depth));
  out.unqualified_global_block = scope->unqualified;
  ORVO_PSD_TRY(records, read_layer_records(reader, scope->start, scope->end));
  out.records = std::move(*records);
  out.layer_record_count = out.records.size();

  if (out.records.empty()) {
    ORVO_PSD_TRY(len, psd_layer_byte_len(out.width, out.height, out.depth));
    out.plain_layer_count = 1;
    out.decoded_bytes = *len;
  } else {
    ORVO_PSD_CHECK(account_records(reader, out));
    ORVO_PSD_CHECK(blend_space_checks(reader, resources->start, resources->end, out));
    ORVO_PSD_CHECK(folder_walk(out));
  }

  const bool has_curves =
      std::any_of(out.records.begin(), out.records.end(),
                  [](const PsdLayerRecord& r) { return !r.curves_blocks.empty(); });
  if (read_curves && has_curves) {
    ORVO_PSD_TRY(curves, collect_curves_layers(reader, resources->start, resources->end, out.depth,
                                               out.records));
    out.curves_layers = std::move(*curves);
    if (!out.curves_layers.empty())
      out.adjustment_summary = rebuild_adjustment_summary(out.records, out.curves_layers);
  }
  sort_unique(out.adjustment_summary);
  sort_unique(out.reasons);
  return out;
}

PsdResult<PsdStreamInspection> inspect(CursorReader& reader,
                                       const std::array<std::uint8_t, 26>& header, bool read_layers,
                                       bool read_curves) {
  return inspect_source(
      reader, header,
      [&]() -> PsdResult<std::uint64_t> {
        auto len = reader.cursor().file_length();
        if (!len) return std::unexpected(psd_io_error_text(std::move(len.error())));
        return *len;
      },
      read_layers, read_curves);
}

PsdResult<PsdStreamInspection> inspect(CapturedPsdReader& reader,
                                       const std::array<std::uint8_t, 26>& header, bool read_layers,
                                       bool read_curves) {
  return inspect_source(
      reader, header,
      [&]() -> PsdResult<std::uint64_t> {
        if (auto c = reader.check_cancelled(); !c)
          return std::unexpected(psd_io_error_text(std::move(c.error())));
        return reader.length();
      },
      read_layers, read_curves);
}

PsdResult<PsdStreamInspection> inspect(PsdFileReader& reader,
                                       const std::array<std::uint8_t, 26>& header, bool read_layers,
                                       bool read_curves) {
  return inspect_source(
      reader, header,
      [&]() -> PsdResult<std::uint64_t> {
        auto len = reader.seek_end();
        if (!len) return std::unexpected(psd_io_error_text(std::move(len.error())));
        return *len;
      },
      read_layers, read_curves);
}

}  // namespace psd_stream

}  // namespace orvo::engine::codecs
