// The document writer: header, colour-mode data, image resources, layer and
// mask information and the merged image.

#include <algorithm>

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/image_resources.h"
#include "psd/packbits.h"
#include "psd/psd_writer.h"
#include "psd/writer.h"
#include "psd/writer_internal.h"

namespace orvo::psd {
namespace {

std::string optional_text(const std::optional<double>& v) {
  if (!v) return "None";
  std::string n = core::number_text(*v);
  if (n.find_first_of(".ein") == std::string::npos) n += ".0";
  return "Some(" + n + ")";
}

// A 32-bit length field, or 4 zero bytes and the 32-bit length in a PSB.
std::size_t length_placeholder(Writer& w, bool psb) {
  if (psb) w.write_u32(0);
  const std::size_t at = w.offset();
  w.write_u32(0);
  return at;
}

Status patch_length(Writer& w, std::size_t at, std::size_t length) {
  if (length > 0xFFFFFFFFull) return fail(PsdCodecError::size_too_large());
  w.put_u32_at(at, static_cast<std::uint32_t>(length));
  return {};
}

Status write_document(Writer& w, const PsdDocument& doc, const PsdWriteOptions& options) {
  if (!(doc.width > 0) || !(doc.height > 0)) return fail_strict("Invalid document size");
  if (!options.psb && (doc.width > 30000 || doc.height > 30000))
    return fail_strict("Document size is too large (max is 30000x30000, use PSB format instead)");
  const double declared = doc.bits_per_channel.value_or(8.0);
  if (declared != 8 && declared != 16 && declared != 32)
    return fail_strict(fmt::format("bitsPerChannel must be 8, 16, or 32 for writing (document declares {})",
                                   optional_text(doc.bits_per_channel)));
  const auto depth = static_cast<unsigned>(declared);
  const auto width = core::saturating_cast<std::uint32_t>(doc.width);
  const auto height = core::saturating_cast<std::uint32_t>(doc.height);
  const RgbaImage* composite = doc.image_data ? &*doc.image_data : doc.canvas ? &*doc.canvas : nullptr;
  if (composite && (composite->width != width || composite->height != height))
    return fail_strict("Document canvas must have the same size as document");
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (composite && composite->data.size() < pixels * 4)
    return fail_strict("Document canvas must have the same size as document");

  bool transparency = false;
  if (composite) {
    for (std::size_t i = 3; i < pixels * 4; i += 4)
      if (composite->data[i] != 255) {
        transparency = true;
        break;
      }
  }
  auto layers = build_layer_list(doc.children);
  if (!layers) return fail(layers.error());

  // Header.
  w.write_latin1_chars("8BPS");
  w.write_u16(options.psb ? 2 : 1);
  w.write_zeros(6);
  w.write_u16(transparency ? 4 : 3);
  w.write_u32(height);
  w.write_u32(width);
  w.write_u16(static_cast<std::uint16_t>(depth));
  w.write_u16(3);

  // Colour-mode data.
  if (doc.palette) {
    w.write_u32(768);
    for (int c = 0; c < 3; ++c)
      for (std::size_t i = 0; i < 256; ++i)
        w.write_u8(i < doc.palette->size() ? core::saturating_cast<std::uint8_t>((*doc.palette)[i][static_cast<std::size_t>(c)]) : 0);
  } else {
    w.write_u32(0);
  }

  write_image_resources_section(w, doc.image_resources);

  // Layer and mask information.
  const LayerWriteParams params{options, options.psb, options.compress, depth};
  const std::size_t section_at = length_placeholder(w, options.psb);
  const std::size_t section_start = w.offset();
  const std::size_t info_at = length_placeholder(w, options.psb);
  const std::size_t info_start = w.offset();
  if (depth == 8) {
    if (auto s = write_layer_records(w, *layers, transparency, params); !s) return s;
    while ((w.offset() - info_start) % 4) w.write_u8(0);
  }
  if (auto s = patch_length(w, info_at, w.offset() - info_start); !s) return s;
  if (doc.global_layer_mask_info) {
    const GlobalLayerMaskInfo& g = *doc.global_layer_mask_info;
    w.write_u32(16);
    w.write_u16(core::saturating_cast<std::uint16_t>(g.overlay_color_space));
    for (double c : g.color_components) w.write_u16(core::saturating_cast<std::uint16_t>(c));
    w.write_u16(core::saturating_round<std::uint16_t>(g.opacity * 255.0));
    w.write_u8(core::saturating_cast<std::uint8_t>(g.kind));
    w.write_zeros(3);
  } else {
    w.write_u32(0);
  }
  if (depth != 8) {
    const std::string_view key = depth == 16 ? "Lr16" : "Lr32";
    w.write_latin1_chars(options.psb ? "8B64" : "8BIM");
    w.write_latin1_chars(key);
    const std::size_t at = length_placeholder(w, options.psb);
    const std::size_t start = w.offset();
    if (auto s = write_layer_records(w, *layers, transparency, params); !s) return s;
    // Padded to 4 like the 8-bit layer info: readers that round the lengths
    // of the section's trailing blocks up to 4 (psd-tools) would otherwise
    // lose every block that follows.
    while ((w.offset() - start) % 4) w.write_u8(0);
    const std::size_t n = w.offset() - start;
    if (auto s = patch_length(w, at, n); !s) return s;
    if (n % 2) w.write_u8(0);
  }
  WriteContext doc_ctx{options, options.psb, {}};
  if (auto s = write_additional_info_blocks(w, doc.info, doc_ctx); !s) return s;
  if (auto s = patch_length(w, section_at, w.offset() - section_start); !s) return s;

  // Merged image.
  w.write_u16(1);
  if (!composite) {
    // Black, three channels: every row packs alike, so the block is made
    // without an image of the document's size.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * (depth / 8);
    const std::vector<std::uint8_t> zeros(row_bytes, 0);
    std::vector<std::uint8_t> packed;
    if (depth == 8) {
      pack_row_8(zeros, packed);
    } else {
      pack_row_wide(zeros, packed);
    }
    if (!options.psb && packed.size() > 65535)
      return fail_strict(fmt::format("Cannot RLE-encode a {}x{} channel at {} bits: {}", width, height, depth,
                                     ChannelEncodeError::row_too_long(0, packed.size(), 65535).to_string()));
    const std::size_t rows = static_cast<std::size_t>(height) * 3;
    for (std::size_t i = 0; i < rows; ++i) {
      if (options.psb) {
        w.write_u32(static_cast<std::uint32_t>(packed.size()));
      } else {
        w.write_u16(static_cast<std::uint16_t>(packed.size()));
      }
    }
    for (std::size_t i = 0; i < rows; ++i) w.write_bytes(packed);
    return {};
  }
  RgbaImage merged;
  merged.width = width;
  merged.height = height;
  merged.data.assign(composite->data.begin(), composite->data.begin() + static_cast<std::ptrdiff_t>(pixels * 4));
  if (transparency) {
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint8_t* p = merged.data.data() + i * 4;
      const std::uint8_t a = p[3];
      if (a >= 1 && a <= 254) {
        const double f = a / 255.0;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(p[c] * f + (1.0 - f) * 255.0, 0.0, 255.0));
      }
    }
  }
  const std::vector<unsigned> offsets = transparency ? std::vector<unsigned>{0, 1, 2, 3} : std::vector<unsigned>{0, 1, 2};
  auto data = encode_channel_data(merged, offsets, 1, options.psb, depth);
  if (!data) return fail(data.error());
  w.write_bytes(*data);
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> write_psd(const PsdDocument& doc, const PsdWriteOptions& options) {
  try {
    Writer w;
    if (auto s = write_document(w, doc, options); !s) return fail(s.error());
    return w.take();
  } catch (const std::bad_alloc&) {
    return fail_strict("Out of memory while writing the document");
  } catch (const std::length_error&) {
    return fail_strict("Out of memory while writing the document");
  }
}

}  // namespace orvo::psd
