#include "engine/codecs/psd_stream_walks.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/codecs/psd_stream_try.h"
#include "engine/image_open/icc_profile.h"

namespace orvo::engine::codecs {

namespace {

constexpr PsdKey k8BIM = psd_key("8BIM");

constexpr std::array<PsdKey, 13> kQualifiedGlobalKeys{
    psd_key("FMsk"), psd_key("LMsk"), psd_key("Layr"), psd_key("Lr16"), psd_key("Lr32"),
    psd_key("Patt"), psd_key("Pat2"), psd_key("Pat3"), psd_key("cinf"), psd_key("lnk2"),
    psd_key("lnk3"), psd_key("lnkD"), psd_key("lnkE"),
};

bool qualified(const PsdKey& key) {
  return std::find(kQualifiedGlobalKeys.begin(), kQualifiedGlobalKeys.end(), key) !=
         kQualifiedGlobalKeys.end();
}

bool remains(std::uint64_t pos, std::uint64_t end, std::uint64_t n) {
  return pos <= end && end - pos >= n;
}

constexpr std::string_view kProbeUnfinished = "PSD scope probe did not finish";

}  // namespace

PsdResult<LayerMaskScope> walk_layer_mask_section(PsdReader& reader, std::uint64_t start,
                                                  std::uint64_t end, std::uint16_t depth) {
  return probe_layer_mask_section(reader, start, end, depth, {}, false);
}

PsdResult<LayerMaskScope> probe_layer_mask_section(PsdReader& reader, std::uint64_t start,
                                                   std::uint64_t end, std::uint16_t depth,
                                                   const std::function<bool()>& probe,
                                                   bool strict) {
  const bool probing = static_cast<bool>(probe);
  LayerMaskScope scope{start, start, false};
  if (start < end) {
    ORVO_PSD_TRY(info, read_block_bounds(reader, end));
    const BlockBounds layer_info = *info;
    scope.start = info->start;
    scope.end = info->end;
    ORVO_PSD_CHECK(seek_to(reader, info->end));
    ORVO_PSD_TRY(pos, position_of(reader));
    if (remains(*pos, end, 4)) {
      ORVO_PSD_TRY(global_mask, read_block_bounds(reader, end));
      ORVO_PSD_CHECK(seek_to(reader, global_mask->end));
    }
    const PsdKey native_key = depth == 16 ? psd_key("Lr16") : psd_key("Lr32");
    const bool native_depth = depth == 16 || depth == 32;
    bool native_taken = false;
    std::uint64_t blocks = 0;
    for (;;) {
      ORVO_PSD_TRY(at, position_of(reader));
      if (!remains(*at, end, 12)) break;
      if (probing && (blocks >= 4096 || probe())) return psd_fail(kProbeUnfinished);
      ++blocks;
      ORVO_PSD_TRY(signature, read_key(reader));
      if (*signature != k8BIM) return psd_fail("PSD global layer record is invalid");
      ORVO_PSD_TRY(key, read_key(reader));
      if (strict && (*key == psd_key("OvCV") || *key == psd_key("OvCS")))
        return psd_fail("Saved PSD identity takes precedence over fresh equivalence");
      if (!qualified(*key)) scope.unqualified = true;
      ORVO_PSD_TRY(data, read_block_bounds(reader, end));
      const std::uint64_t size = data->end - data->start;
      const std::uint64_t padded = size + ((4 - size % 4) % 4);
      if (padded > std::numeric_limits<std::uint64_t>::max() - data->start)
        return psd_fail("PSD section size overflow");
      const std::uint64_t padded_end = data->start + padded;
      if (probing && padded_end > end)
        return psd_fail("PSD global layer record padding is truncated");
      if (native_depth && *key == native_key) {
        if (strict) {
          if (native_taken) return psd_fail("PSD native layer tree is duplicated");
          if (layer_info.end > layer_info.start) {
            ORVO_PSD_CHECK(seek_to(reader, layer_info.start));
            bool empty_list = false;
            if (layer_info.end - layer_info.start >= 2) {
              ORVO_PSD_TRY(count, read_be_u16(reader));
              empty_list = *count == 0;
            }
            if (!empty_list) return psd_fail("PSD contains competing native layer trees");
          }
        }
        native_taken = true;
        scope.start = data->start;
        scope.end = data->end;
      }
      ORVO_PSD_CHECK(seek_to(reader, padded_end));
    }
  }
  if (probing) {
    if (probe()) return psd_fail(kProbeUnfinished);
    ORVO_PSD_TRY(at, position_of(reader));
    if (*at != end) return psd_fail(kProbeUnfinished);
  }
  return scope;
}

PsdResult<void> walk_image_resources(
    PsdReader& reader, std::uint64_t start, std::uint64_t end,
    const std::function<PsdResult<void>(const ImageResourceFrame&)>& visit) {
  ORVO_PSD_CHECK(seek_to(reader, start));
  std::uint64_t count = 0;
  for (;;) {
    ORVO_PSD_TRY(at, position_of(reader));
    if (*at >= end) return {};
    if (!remains(*at, end, 12) || count >= kMaxImageResources)
      return psd_fail("PSD image resources are invalid");
    ++count;
    ORVO_PSD_TRY(signature, read_key(reader));
    if (*signature != k8BIM) return psd_fail("PSD image resource signature is invalid");
    ORVO_PSD_TRY(id, read_be_u16(reader));
    ORVO_PSD_TRY(name_len, read_u8(reader));
    ORVO_PSD_TRY(name_start, position_of(reader));
    const std::uint64_t skip = std::uint64_t{*name_len} | 1;
    if (skip > std::numeric_limits<std::uint64_t>::max() - *name_start)
      return psd_fail("PSD resource name overflow");
    const std::uint64_t after_name = *name_start + skip;
    if (!remains(after_name, end, 4)) return psd_fail("PSD resource name exceeds section");
    ORVO_PSD_CHECK(seek_to(reader, after_name));
    ORVO_PSD_TRY(data, read_block_bounds(reader, end));
    ORVO_PSD_CHECK(visit(ImageResourceFrame{*id, *data}));
    const std::uint64_t padded_end = data->end + ((data->end - data->start) & 1);
    if (padded_end > end) return psd_fail("PSD resource padding exceeds section");
    ORVO_PSD_CHECK(seek_to(reader, padded_end));
  }
}

bool is_rgb_working_profile(std::span<const std::uint8_t> profile, bool linear) {
  auto parsed = image_open::parse_icc_profile(profile);
  return parsed && parsed->is_rgb() && image_open::is_working_icc_profile(profile, linear);
}

PsdResult<bool> check_resource_icc(PsdReader& reader, std::uint64_t start, std::uint64_t end,
                                   std::uint16_t depth) {
  bool result = true;
  std::uint64_t icc_count = 0;
  ORVO_PSD_CHECK(walk_image_resources(
      reader, start, end, [&](const ImageResourceFrame& frame) -> PsdResult<void> {
        if (frame.id != kIccResourceId) return {};
        ++icc_count;
        const std::uint64_t size = frame.data.end - frame.data.start;
        if (icc_count > 1 || size > kMaxIccResourceBytes) {
          result = false;
          return {};
        }
        ORVO_PSD_TRY(bytes, read_bytes(reader, static_cast<std::size_t>(size)));
        if (!is_rgb_working_profile(*bytes, depth == 32)) result = false;
        return {};
      }));
  return result;
}

}  // namespace orvo::engine::codecs
