// Layer records and their channel image data on the writing side.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/psd_writer.h"
#include "psd/writer.h"
#include "psd/writer_internal.h"

namespace orvo::psd {
namespace {

Status flatten(const std::vector<PsdLayer>& children, std::vector<PsdLayer>& out) {
  for (const PsdLayer& layer : children) {
    if (!layer.children) {
      out.push_back(layer);
      continue;
    }
    if (layer.canvas) return fail_strict("Invalid layer, cannot have both 'canvas' and 'children' properties");
    if (layer.image_data) return fail_strict("Invalid layer, cannot have both 'imageData' and 'children' properties");
    PsdLayer divider;
    divider.info.name = "</Layer group>";
    divider.info.section_divider = SectionDivider{3, std::nullopt, std::nullopt};
    out.push_back(std::move(divider));
    if (auto s = flatten(*layer.children, out); !s) return s;
    PsdLayer group = layer;
    group.children.reset();
    const bool opened = layer.opened.value_or(true);
    const PsdBlendMode mode = layer.blend_mode.value_or(PsdBlendMode::PassThrough);
    group.info.section_divider = SectionDivider{opened ? 1u : 2u, std::string(blend_mode_key(mode)), 0.0};
    if (layer.blend_mode == PsdBlendMode::PassThrough || layer.blend_mode == PsdBlendMode::Normal)
      group.blend_mode = PsdBlendMode::Normal;
    out.push_back(std::move(group));
  }
  return {};
}

std::int32_t i32_of(const std::optional<double>& v) { return core::saturating_cast<std::int32_t>(v.value_or(0.0)); }

const RgbaImage* pixels_of(const std::optional<RgbaImage>& image_data, const std::optional<RgbaImage>& canvas) {
  const RgbaImage* img = image_data ? &*image_data : canvas ? &*canvas : nullptr;
  if (img && (img->width == 0 || img->height == 0)) return nullptr;
  return img;
}

// Crops to the pixels whose alpha is not 0; false when none is.
bool trim(RgbaImage& img, std::array<std::int32_t, 4>& rect) {
  const std::uint32_t w = img.width, h = img.height;
  auto alpha = [&](std::uint32_t x, std::uint32_t y) { return img.data[(static_cast<std::size_t>(y) * w + x) * 4 + 3]; };
  std::uint32_t top = h, bottom = 0, left = w, right = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (alpha(x, y) != 0) {
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
        left = std::min(left, x);
        right = std::max(right, x + 1);
      }
  if (top == h) return false;
  if (top == 0 && left == 0 && bottom == h && right == w) return true;
  RgbaImage out;
  out.width = right - left;
  out.height = bottom - top;
  out.data.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::copy_n(img.data.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y + top) * w + left) * 4),
                out.width * 4, out.data.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * out.width * 4));
  const std::int32_t t0 = rect[0], l0 = rect[1];
  rect = {core::saturating_cast<std::int32_t>(double(t0) + top), core::saturating_cast<std::int32_t>(double(l0) + left),
          core::saturating_cast<std::int32_t>(double(t0) + bottom), core::saturating_cast<std::int32_t>(double(l0) + right)};
  img = std::move(out);
  return true;
}

Result<ChannelRecord> encode_one(const RgbaImage& img, unsigned offset, std::int8_t id, const LayerWriteParams& p) {
  const unsigned offs[1] = {offset};
  const unsigned compression = p.compress ? 2 : 1;
  auto data = encode_channel_data(img, offs, compression, p.psb, p.depth);
  if (!data) return fail(data.error());
  ChannelRecord ch;
  ch.id = id;
  ch.compression = static_cast<std::uint8_t>(compression);
  ch.length = data->size() + 2;
  ch.data = std::move(*data);
  return ch;
}

Status encode_mask(PreparedLayer& out, const LayerMaskData& mask, std::int8_t id,
                   std::optional<std::array<std::int32_t, 4>>& rect, const LayerWriteParams& p) {
  const std::int32_t top = i32_of(mask.top), left = i32_of(mask.left);
  const RgbaImage* img = mask.image_data ? &*mask.image_data : mask.canvas ? &*mask.canvas : nullptr;
  if (img) {
    auto ch = encode_one(*img, 0, id, p);
    if (!ch) return fail(ch.error());
    out.channels.push_back(std::move(*ch));
    rect = std::array<std::int32_t, 4>{top, left, core::saturating_cast<std::int32_t>(double(top) + img->height),
                                       core::saturating_cast<std::int32_t>(double(left) + img->width)};
  } else {
    out.channels.push_back(ChannelRecord{id, 1, {}, 2});
    rect = std::array<std::int32_t, 4>{top, left, top, left};
  }
  return {};
}

}  // namespace

Result<std::vector<PsdLayer>> build_layer_list(const std::optional<std::vector<PsdLayer>>& children) {
  std::vector<PsdLayer> out;
  if (!children) return out;
  if (auto s = flatten(*children, out); !s) return fail(s.error());
  if (out.empty()) out.emplace_back();
  return out;
}

Result<PreparedLayer> prepare_layer(const PsdLayer& layer, std::size_t index, const LayerWriteParams& p) {
  PreparedLayer out;
  out.layer = &layer;
  // Stored channels are written as they are when they fit the file: same
  // depth and row-count width, and RGB or grey (the file is always RGB; a grey
  // channel is written as red, green and blue alike). Other colour modes are
  // encoded again from the layer's pixels.
  const bool gray = layer.raw_channels && layer.raw_channels->color_mode == ColorMode::Grayscale;
  if (layer.raw_channels && layer.raw_channels->depth == p.depth && layer.raw_channels->large == p.psb &&
      (gray || layer.raw_channels->color_mode == ColorMode::Rgb)) {
    for (const RawChannel& rc : layer.raw_channels->channels) {
      if (gray && (rc.id == 1 || rc.id == 2)) continue;
      const int copies = gray && rc.id == 0 ? 3 : 1;
      for (int k = 0; k < copies; ++k) {
        out.channels.push_back(ChannelRecord{static_cast<std::int8_t>(rc.id + k), rc.compression,
                                             rc.data.value_or(std::vector<std::uint8_t>{}),
                                             (rc.data ? rc.data->size() : 0) + 2});
      }
    }
    out.rect = {i32_of(layer.top), i32_of(layer.left), i32_of(layer.bottom), i32_of(layer.right)};
    auto mrect = [](const LayerMaskData& m) {
      return std::array<std::int32_t, 4>{i32_of(m.top), i32_of(m.left), i32_of(m.bottom), i32_of(m.right)};
    };
    if (layer.info.mask) out.mask_rect = mrect(*layer.info.mask);
    if (layer.info.real_mask) out.real_rect = mrect(*layer.info.real_mask);
    return out;
  }

  const std::int32_t top = i32_of(layer.top), left = i32_of(layer.left);
  const RgbaImage* src = pixels_of(layer.image_data, layer.canvas);
  std::optional<RgbaImage> trimmed;
  out.rect = {top, left, top, left};
  if (src) {
    out.rect = {top, left, core::saturating_cast<std::int32_t>(double(top) + src->height),
                core::saturating_cast<std::int32_t>(double(left) + src->width)};
    const bool whole = src->data.size() >= static_cast<std::size_t>(src->width) * src->height * 4;
    if (p.options.trim_image_data && whole) {
      trimmed = *src;
      if (!trim(*trimmed, out.rect)) {
        out.rect = {out.rect[2], out.rect[3], out.rect[2], out.rect[3]};
        src = nullptr;
      } else {
        src = &*trimmed;
      }
    }
  }
  if (!src) {
    for (std::int8_t id : {-1, 0, 1, 2}) out.channels.push_back(ChannelRecord{id, 0, {}, 2});
  } else {
    bool opaque = true;
    for (std::size_t i = 3; i < src->data.size(); i += 4)
      if (src->data[i] != 255) {
        opaque = false;
        break;
      }
    const bool skip_alpha = index == 0 && !p.options.keep_bottom_transparency && !layer.info.mask && opaque;
    if (!skip_alpha) {
      auto ch = encode_one(*src, 3, -1, p);
      if (!ch) return fail(ch.error());
      out.channels.push_back(std::move(*ch));
    }
    for (unsigned c = 0; c < 3; ++c) {
      auto ch = encode_one(*src, c, static_cast<std::int8_t>(c), p);
      if (!ch) return fail(ch.error());
      out.channels.push_back(std::move(*ch));
    }
  }
  if (layer.info.mask) {
    if (auto s = encode_mask(out, *layer.info.mask, -2, out.mask_rect, p); !s) return fail(s.error());
  }
  if (layer.info.real_mask) {
    if (auto s = encode_mask(out, *layer.info.real_mask, -3, out.real_rect, p); !s) return fail(s.error());
  }
  return out;
}

namespace {

void write_mask_data(Writer& w, const PreparedLayer& pl) {
  const AdditionalInfo& info = pl.layer->info;
  const std::size_t length_at = w.offset();
  w.write_u32(0);
  if (!info.mask && !info.real_mask) return;
  const std::size_t start = w.offset();
  const auto rect = pl.mask_rect.value_or(std::array<std::int32_t, 4>{0, 0, 0, 0});
  for (std::int32_t v : rect) w.write_i32(v);
  auto flag_bits = [](const LayerMaskData& m) {
    return static_cast<std::uint8_t>((m.position_relative_to_layer.value_or(false) ? 1 : 0) |
                                     (m.disabled.value_or(false) ? 2 : 0) | (m.from_rendered_data.value_or(false) ? 8 : 0));
  };
  bool params = false;
  if (info.mask) {
    const LayerMaskData& m = *info.mask;
    params = m.user_mask_density || m.user_mask_feather || m.vector_mask_density || m.vector_mask_feather;
    w.write_u8(core::saturating_cast<std::uint8_t>(m.default_color.value_or(0.0)));
    w.write_u8(static_cast<std::uint8_t>(flag_bits(m) | (params ? 0x10 : 0)));
  } else {
    w.write_u8(0);
    w.write_u8(0);
  }
  // Readers take 18 or more bytes after the flags as a real-mask record. When
  // the parameters and the closing zeros alone come to that (both feathers),
  // an empty real mask at the user mask's corner goes first, so that the
  // parameters are not read as one.
  std::size_t param_bytes = 0;
  if (info.mask && params) {
    const LayerMaskData& m = *info.mask;
    param_bytes = 1 + (m.user_mask_density ? 1 : 0) + (m.user_mask_feather ? 8 : 0) + (m.vector_mask_density ? 1 : 0) +
                  (m.vector_mask_feather ? 8 : 0);
  }
  if (info.real_mask) {
    const LayerMaskData& r = *info.real_mask;
    w.write_u8(flag_bits(r));
    w.write_u8(core::saturating_cast<std::uint8_t>(r.default_color.value_or(0.0)));
    const auto rr = pl.real_rect.value_or(std::array<std::int32_t, 4>{0, 0, 0, 0});
    for (std::int32_t v : rr) w.write_i32(v);
  } else if (param_bytes + 2 >= 18) {
    w.write_u8(0);
    w.write_u8(0);
    for (std::int32_t v : {rect[0], rect[1], rect[0], rect[1]}) w.write_i32(v);
  }
  if (info.mask && params) {
    const LayerMaskData& m = *info.mask;
    w.write_u8(static_cast<std::uint8_t>((m.user_mask_density ? 1 : 0) | (m.user_mask_feather ? 2 : 0) |
                                         (m.vector_mask_density ? 4 : 0) | (m.vector_mask_feather ? 8 : 0)));
    auto density = [&](double d) { w.write_u8(core::saturating_round<std::uint8_t>(d * 255.0)); };
    if (m.user_mask_density) density(*m.user_mask_density);
    if (m.user_mask_feather) w.write_f64(*m.user_mask_feather);
    if (m.vector_mask_density) density(*m.vector_mask_density);
    if (m.vector_mask_feather) w.write_f64(*m.vector_mask_feather);
  }
  w.write_zeros(2);
  w.put_u32_at(length_at, static_cast<std::uint32_t>(w.offset() - start));
}

Status write_blending_ranges(Writer& w, const AdditionalInfo& info) {
  const std::size_t length_at = w.offset();
  w.write_u32(0);
  if (!info.blending_ranges) return {};
  const std::size_t start = w.offset();
  const BlendingRanges& b = *info.blending_ranges;
  if (auto s = w.write_blend_range(b.composite_gray_source); !s) return s;
  if (auto s = w.write_blend_range(b.composite_gray_dest); !s) return s;
  for (const auto& pair : b.ranges) {
    if (auto s = w.write_blend_range(pair.source); !s) return s;
    if (auto s = w.write_blend_range(pair.dest); !s) return s;
  }
  w.put_u32_at(length_at, static_cast<std::uint32_t>(w.offset() - start));
  return {};
}

}  // namespace

Status write_layer_records(Writer& w, const std::vector<PsdLayer>& layers, bool transparency,
                           const LayerWriteParams& p) {
  std::vector<PreparedLayer> prepared;
  prepared.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    auto pl = prepare_layer(layers[i], i, p);
    if (!pl) return fail(pl.error());
    prepared.push_back(std::move(*pl));
  }
  // A rectangle beyond the reader's limit would make a file that cannot be
  // opened again: refuse it with the text the reader would give.
  const std::int64_t limit = p.psb ? 300000 : 30000;
  auto check = [&](std::string_view kind, const std::array<std::int32_t, 4>& r) -> Status {
    const std::int64_t h = static_cast<std::int64_t>(r[2]) - r[0];
    const std::int64_t wd = static_cast<std::int64_t>(r[3]) - r[1];
    if (wd < 0 || wd > limit || h < 0 || h > limit) return fail(PsdCodecError::invalid_box_size(kind, wd, h));
    return {};
  };
  for (const PreparedLayer& pl : prepared) {
    if (auto s = check("layer", pl.rect); !s) return s;
    if (pl.mask_rect) {
      if (auto s = check("mask", *pl.mask_rect); !s) return s;
    }
    if (pl.real_rect) {
      if (auto s = check("realMask", *pl.real_rect); !s) return s;
    }
  }
  if (prepared.size() > 32767) return fail_strict("Too many layers");
  const auto count = static_cast<std::int16_t>(prepared.size());
  w.write_i16(transparency ? static_cast<std::int16_t>(-count) : count);
  WriteContext ctx{p.options, p.psb, {}};
  for (const PreparedLayer& pl : prepared) {
    const PsdLayer& layer = *pl.layer;
    for (std::int32_t v : pl.rect) w.write_i32(v);
    w.write_u16(static_cast<std::uint16_t>(pl.channels.size()));
    for (const ChannelRecord& ch : pl.channels) {
      w.write_i16(ch.id);
      if (p.psb) w.write_u32(0);
      if (ch.length > 0xFFFFFFFFull) return fail(PsdCodecError::size_too_large());
      w.write_u32(static_cast<std::uint32_t>(ch.length));
    }
    w.write_latin1_chars("8BIM");
    if (auto s = w.write_signature(blend_mode_key(layer.blend_mode)); !s) return s;
    std::uint8_t opacity = 255;
    if (layer.opacity) opacity = core::saturating_round<std::uint8_t>(std::min(*layer.opacity, 1.0) * 255.0);
    w.write_u8(opacity);
    w.write_u8(layer.clipping.value_or(false) ? 1 : 0);
    const bool divider = layer.info.section_divider && layer.info.section_divider->type != 0;
    std::uint8_t flags = 0x08;
    if (layer.transparency_protected.value_or(false)) flags |= 0x01;
    if (layer.hidden.value_or(false)) flags |= 0x02;
    if (divider || layer.info.vector_mask) flags |= 0x10;
    if (layer.flag_bit_5.value_or(false)) flags |= 0x20;
    w.write_u8(flags);
    w.write_u8(0);
    const std::size_t extra_at = w.offset();
    w.write_u32(0);
    const std::size_t extra_start = w.offset();
    write_mask_data(w, pl);
    if (auto s = write_blending_ranges(w, layer.info); !s) return s;
    std::string name = layer.info.name.value_or("");
    // Keep the first 255 characters.
    {
      std::size_t chars = 0, i = 0;
      while (i < name.size() && chars < 255) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
      }
      name.resize(std::min(i, name.size()));
    }
    if (auto s = w.write_pascal_string(name, 4); !s) return s;
    if (auto s = write_additional_info_blocks(w, layer.info, ctx); !s) return s;
    w.put_u32_at(extra_at, static_cast<std::uint32_t>(w.offset() - extra_start));
  }
  for (const PreparedLayer& pl : prepared) {
    for (const ChannelRecord& ch : pl.channels) {
      w.write_u16(ch.compression);
      w.write_bytes(ch.data);
    }
  }
  return {};
}

}  // namespace orvo::psd
