// The layer and mask information section: layer records, channel data,
// global layer mask info, tagged blocks and the layer tree.

#include <algorithm>

#include <fmt/format.h>

#include "psd/additional_info.h"
#include "psd/channels.h"
#include "psd/reader.h"

namespace orvo::psd {
namespace {

// Group nesting deeper than this is flattened: deeper folders become empty
// groups and their layers stay with the deepest kept group. Real documents
// nest a handful of levels; a hostile file must not make the tree (and its
// recursive destruction) arbitrarily deep.
constexpr std::size_t kMaxGroupDepth = 256;

Status check_box(std::string_view kind, std::int32_t top, std::int32_t left, std::int32_t bottom, std::int32_t right,
                 bool large) {
  const std::int64_t limit = large ? 300000 : 30000;
  const std::int64_t w = static_cast<std::int64_t>(right) - left;
  const std::int64_t h = static_cast<std::int64_t>(bottom) - top;
  if (w < 0 || w > limit || h < 0 || h > limit) return fail(PsdCodecError::invalid_box_size(kind, w, h));
  return {};
}

#define TRY_READ(var, expr)            \
  auto var = (expr);                   \
  if (!var) return fail(var.error());

}  // namespace

Result<bool> Reader::read_layer_and_mask_info(PsdDocument& doc) {
  TRY_READ(length, read_length(large_))
  if (*length == 0) return false;
  TRY_READ(end, section_end(*length))

  TRY_READ(info_length, read_length(large_))
  if (*info_length != 0) {
    TRY_READ(info_end, section_end(*info_length))
    if (auto s = read_layer_info(doc); !s) return fail(s.error());
    pos_ = std::max(pos_, *info_end);
    if (pos_ > *info_end) {
      if (auto s = strict_violation("Exceeded section limits"); !s) return fail(s.error());
    }
    pos_ = *info_end + (*info_length % 2);
  }
  if (!doc.children) doc.children.emplace();

  if (pos_ < *end) {
    TRY_READ(mask_length, read_u32())
    if (*mask_length != 0) {
      TRY_READ(mask_end, section_end(*mask_length))
      GlobalLayerMaskInfo g;
      TRY_READ(space, read_u16())
      g.overlay_color_space = *space;
      for (double& c : g.color_components) {
        TRY_READ(v, read_u16())
        c = *v;
      }
      TRY_READ(opacity, read_u16())
      g.opacity = *opacity / 255.0;
      TRY_READ(kind, read_u8())
      g.kind = *kind;
      doc.global_layer_mask_info = g;
      if (pos_ > *mask_end) {
        if (auto s = strict_violation("Exceeded section limits"); !s) return fail(s.error());
      }
      pos_ = *mask_end;
    }
  }

  while (pos_ < *end) {
    while (pos_ < *end && data_[static_cast<std::size_t>(pos_)] == 0) ++pos_;
    if (pos_ >= *end) break;
    if (*end - pos_ < 12) {
      pos_ = *end;
      break;
    }
    if (auto s = read_additional_info_block(doc.info, &doc); !s) return fail(s.error());
  }
  if (auto s = finish_section(*end); !s) return fail(s.error());
  return true;
}

Status Reader::read_additional_info_block(AdditionalInfo& target, PsdDocument* doc) {
  auto sig = find_signature([](std::string_view s) { return s == "8BIM" || s == "8B64"; });
  if (!sig) return fail(sig.error());
  TRY_READ(key, read_signature())
  const bool eight = *sig == "8B64" || (large_ && is_large_key(*key));
  TRY_READ(length, read_length(eight))
  TRY_READ(block_end, section_end(*length))

  if (doc && (*key == "Lr16" || *key == "Lr32")) {
    if (auto s = read_layer_info(*doc); !s) return s;
  } else {
    auto handled = read_additional_info(*key, *this, target, *block_end);
    if (!handled && options_.propagate_block_errors) return fail(handled.error());
  }
  if (pos_ > *block_end) {
    if (auto s = strict_violation("Exceeded section limits"); !s) return s;
  }
  pos_ = *block_end + (*length % 2);
  return {};
}

Status Reader::read_layer_mask(PsdLayer& layer) {
  TRY_READ(length, read_u32())
  if (*length == 0) return {};
  TRY_READ(end, section_end(*length))
  TRY_READ(top, read_i32())
  TRY_READ(left, read_i32())
  TRY_READ(bottom, read_i32())
  TRY_READ(right, read_i32())
  if (auto s = check_box("mask", *top, *left, *bottom, *right, large_); !s) return s;
  TRY_READ(default_color, read_u8())
  TRY_READ(flags, read_u8())
  LayerMaskData mask;
  mask.top = *top;
  mask.left = *left;
  mask.bottom = *bottom;
  mask.right = *right;
  mask.default_color = *default_color;
  if (*end - std::min(pos_, *end) >= 18) {
    TRY_READ(real_flags, read_u8())
    TRY_READ(real_default, read_u8())
    TRY_READ(rt, read_i32())
    TRY_READ(rl, read_i32())
    TRY_READ(rb, read_i32())
    TRY_READ(rr, read_i32())
    if (auto s = check_box("realMask", *rt, *rl, *rb, *rr, large_); !s) return s;
    LayerMaskData real;
    real.top = *rt;
    real.left = *rl;
    real.bottom = *rb;
    real.right = *rr;
    real.default_color = *real_default;
    real.position_relative_to_layer = (*real_flags & 1) != 0;
    real.disabled = (*real_flags & 2) != 0;
    real.from_rendered_data = (*real_flags & 8) != 0;
    layer.info.real_mask = std::move(real);
  }
  if (*flags & 0x10) {
    TRY_READ(params, read_u8())
    if (*params & 1) {
      TRY_READ(v, read_u8())
      mask.user_mask_density = *v / 255.0;
    }
    if (*params & 2) {
      TRY_READ(v, read_f64())
      mask.user_mask_feather = *v;
    }
    if (*params & 4) {
      TRY_READ(v, read_u8())
      mask.vector_mask_density = *v / 255.0;
    }
    if (*params & 8) {
      TRY_READ(v, read_f64())
      mask.vector_mask_feather = *v;
    }
  }
  mask.position_relative_to_layer = (*flags & 1) != 0;
  mask.disabled = (*flags & 2) != 0;
  mask.from_rendered_data = (*flags & 8) != 0;
  layer.info.mask = std::move(mask);
  if (pos_ > *end) {
    if (auto s = strict_violation("Exceeded section limits"); !s) return s;
  }
  pos_ = *end;
  return {};
}

Status Reader::read_blending_ranges(PsdLayer& layer) {
  TRY_READ(length, read_u32())
  if (*length == 0) return {};
  TRY_READ(end, section_end(*length))
  BlendingRanges ranges;
  TRY_READ(src, read_blending_range(*this))
  TRY_READ(dst, read_blending_range(*this))
  ranges.composite_gray_source = std::move(*src);
  ranges.composite_gray_dest = std::move(*dst);
  while (pos_ < *end) {
    TRY_READ(s, read_blending_range(*this))
    TRY_READ(d, read_blending_range(*this))
    ranges.ranges.push_back(BlendRangePair{std::move(*s), std::move(*d)});
  }
  layer.info.blending_ranges = std::move(ranges);
  return finish_section(*end);
}

Result<PsdLayer> Reader::read_layer_record(std::vector<std::pair<std::int16_t, std::uint64_t>>& channels) {
  PsdLayer layer;
  TRY_READ(top, read_i32())
  TRY_READ(left, read_i32())
  TRY_READ(bottom, read_i32())
  TRY_READ(right, read_i32())
  if (auto s = check_box("layer", *top, *left, *bottom, *right, large_); !s) return fail(s.error());
  layer.top = *top;
  layer.left = *left;
  layer.bottom = *bottom;
  layer.right = *right;

  TRY_READ(channel_count, read_u16())
  channels.clear();
  for (unsigned i = 0; i < *channel_count; ++i) {
    TRY_READ(id, read_i16())
    std::uint64_t len;
    if (large_) {
      TRY_READ(hi, read_u32())
      TRY_READ(lo, read_u32())
      if (*hi != 0) return fail_strict("Sizes larger than 4GB are not supported");
      len = *lo;
    } else {
      TRY_READ(lo, read_u32())
      len = *lo;
    }
    channels.emplace_back(*id, len);
  }

  TRY_READ(key, read_8bim_key())
  auto mode = blend_mode_from_key(*key);
  if (!mode && key->size() == 4) {
    // Some writers (ImageMagick 6) store the key byte-reversed ("mron").
    mode = blend_mode_from_key(std::string(key->rbegin(), key->rend()));
  }
  if (!mode) return fail_strict(fmt::format("Invalid blend mode: '{}'", *key));
  layer.blend_mode = *mode;
  TRY_READ(opacity, read_u8())
  layer.opacity = *opacity / 255.0;
  TRY_READ(clipping, read_u8())
  layer.clipping = *clipping == 1;
  TRY_READ(flags, read_u8())
  layer.transparency_protected = (*flags & 1) != 0;
  layer.hidden = (*flags & 2) != 0;
  if (*flags & 0x20) layer.flag_bit_5 = true;
  skip(1);

  TRY_READ(extra_length, read_u32())
  if (*extra_length == 0) return layer;
  TRY_READ(extra_end, section_end(*extra_length))
  if (auto s = read_layer_mask(layer); !s) return fail(s.error());
  if (auto s = read_blending_ranges(layer); !s) return fail(s.error());
  TRY_READ(name_len, read_u8())
  TRY_READ(name, read_ascii_string(*name_len))
  layer.info.name = std::move(*name);

  auto at_signature = [&] {
    if (pos_ + 4 > data_.size()) return false;
    const std::uint8_t* p = data_.data() + pos_;
    return p[0] == '8' && p[1] == 'B' && ((p[2] == 'I' && p[3] == 'M') || (p[2] == '6' && p[3] == '4'));
  };
  while (pos_ < *extra_end && *extra_end - pos_ >= 5 && !at_signature()) ++pos_;
  while (pos_ < *extra_end && *extra_end - pos_ >= 12) {
    if (auto s = read_additional_info_block(layer.info, nullptr); !s) return fail(s.error());
  }
  if (pos_ > *extra_end) {
    if (auto s = strict_violation("Exceeded section limits"); !s) return fail(s.error());
  }
  pos_ = *extra_end;
  return layer;
}

Status Reader::read_layer_info(PsdDocument& doc) {
  TRY_READ(count_raw, read_i16())
  int count = *count_raw;
  if (count < 0) {
    global_alpha_ = true;
    count = -count;
  }
  std::vector<PsdLayer> layers;
  std::vector<std::vector<std::pair<std::int16_t, std::uint64_t>>> tables;
  for (int i = 0; i < count; ++i) {
    // A layer record takes far more memory than its bytes in the file; the
    // budget bounds how many a file can make the reader hold.
    if (auto s = reserve_memory(sizeof(PsdLayer)); !s) return s;
    std::vector<std::pair<std::int16_t, std::uint64_t>> table;
    auto layer = read_layer_record(table);
    if (!layer) return fail(layer.error());
    layers.push_back(std::move(*layer));
    tables.push_back(std::move(table));
  }

  const double depth = doc.bits_per_channel.value_or(8.0);
  const ColorMode mode = doc.color_mode.value_or(ColorMode::Rgb);
  if (!options_.skip_layer_image_data) {
    for (std::size_t i = 0; i < layers.size(); ++i) {
      RawChannelData raw;
      raw.depth = depth;
      raw.large = large_;
      raw.color_mode = mode;
      for (const auto& [id, length] : tables[i]) {
        const std::uint64_t start = pos_;
        RawChannel ch;
        ch.id = (id >= -3 && id <= 3) ? static_cast<std::int8_t>(id) : std::int8_t{-1};
        if (length == 1) return fail_strict("Invalid channel length");
        if (length >= 2) {
          TRY_READ(comp, read_u16())
          std::uint16_t c = *comp;
          if (c >= 4) {
            pos_ = start + 1;
            TRY_READ(again, read_u16())
            c = *again;
            if (c >= 4) return fail_strict(fmt::format("Invalid compression: {}", c));
          }
          ch.compression = static_cast<std::uint8_t>(c);
          if (length >= 3) {
            TRY_READ(bytes, read_bytes(length - 2))
            ch.data = std::move(*bytes);
          }
        }
        pos_ = start + length;
        raw.channels.push_back(std::move(ch));
      }
      layers[i].raw_channels = std::move(raw);
      if (!options_.keep_raw_data) {
        if (auto s = decode_layer_images(layers[i], options_.store_as_image_data, *this); !s) return s;
      }
    }
  }

  // Build the tree from the top-most record down. Children lists are
  // collected top-most first and reversed when their group closes.
  struct Entry {
    std::optional<PsdLayer> layer;
    std::vector<PsdLayer> children;
  };
  std::vector<Entry> stack;
  stack.push_back(Entry{});
  std::size_t flattened = 0;  // folders beyond the depth limit still open
  auto close_top = [&] {
    Entry e = std::move(stack.back());
    stack.pop_back();
    if (e.layer) {
      std::reverse(e.children.begin(), e.children.end());
      e.layer->children = std::move(e.children);
      stack.back().children.push_back(std::move(*e.layer));
    }
  };
  for (std::size_t i = layers.size(); i-- > 0;) {
    PsdLayer& layer = layers[i];
    const std::uint32_t t = layer.info.section_divider ? layer.info.section_divider->type : 0;
    if (t == 1 || t == 2) {
      layer.opened = t == 1;
      if (layer.info.section_divider->key) {
        if (auto m = blend_mode_from_key(*layer.info.section_divider->key)) layer.blend_mode = *m;
      }
      if (stack.size() > kMaxGroupDepth) {
        layer.children.emplace();
        stack.back().children.push_back(std::move(layer));
        ++flattened;
      } else {
        stack.push_back(Entry{std::move(layer), {}});
      }
    } else if (t == 3) {
      if (flattened > 0) {
        --flattened;
      } else if (stack.size() > 1) {
        close_top();
      }
      // An unmatched bounding divider is ignored: it never closes the root.
    } else {
      stack.back().children.push_back(std::move(layer));
    }
  }
  while (stack.size() > 1) close_top();
  std::vector<PsdLayer> children = std::move(stack.back().children);
  std::reverse(children.begin(), children.end());
  if (doc.children) {
    for (auto& c : *doc.children) children.push_back(std::move(c));
  }
  doc.children = std::move(children);
  return {};
}

}  // namespace orvo::psd
