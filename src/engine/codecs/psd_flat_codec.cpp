#include "engine/codecs/psd_flat_codec.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/numeric.h"
#include "engine/codecs/psd_stream_try.h"

namespace orvo::engine::codecs {

namespace {

using psd::PsdBlendMode;
using psd::PsdLayer;

constexpr std::array<std::string_view, psd::kBlendModeCount> kBlendNames = {
    "PassThrough",  "Normal",      "Dissolve",   "Darken",     "Multiply",     "ColorBurn",
    "LinearBurn",   "DarkerColor", "Lighten",    "Screen",     "ColorDodge",   "LinearDodge",
    "LighterColor", "Overlay",     "SoftLight",  "HardLight",  "VividLight",   "LinearLight",
    "PinLight",     "HardMix",     "Difference", "Exclusion",  "Subtract",     "Divide",
    "Hue",          "Saturation",  "Color",      "Luminosity", "LinearHeight", "Height",
    "Subtraction"};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t bitmap_bytes(const std::optional<psd::RgbaImage>& image) {
  return image ? image->data.size() : 0;
}

std::uint64_t mask_bytes(const std::optional<psd::LayerMaskData>& mask) {
  if (!mask) return 0;
  return saturating_add(bitmap_bytes(mask->canvas), bitmap_bytes(mask->image_data));
}

const psd::RgbaImage* bitmap_of(const std::optional<psd::RgbaImage>& canvas,
                                const std::optional<psd::RgbaImage>& image_data) {
  if (canvas) return &*canvas;
  if (image_data) return &*image_data;
  return nullptr;
}

bool is_four(const std::vector<double>& v) {
  return v.size() == 4 && v[0] == 0 && v[1] == 0 && v[2] == 255 && v[3] == 255;
}

bool fill_not_one(const PsdLayer& l) {
  return l.info.iopa_fraction && *l.info.iopa_fraction != 1.0;
}

// Clipping, effects, adjustments, knockout, fill opacity, channel
// restrictions or custom blending ranges. (The codec keeps no effects,
// adjustment or artboard records, so those never show here.)
bool has_blending_settings(const PsdLayer& l) {
  return l.clipping.value_or(false) || l.info.knockout.value_or(false) || fill_not_one(l) ||
         l.info.channel_blending_restrictions.has_value() || has_custom_blending_ranges(l);
}

struct Bounds {
  double left = 0, top = 0, right = 0, bottom = 0;
};
Bounds bounds_of(const PsdLayer& l) {
  return Bounds{l.left.value_or(0), l.top.value_or(0), l.right.value_or(0), l.bottom.value_or(0)};
}
bool overlap(const Bounds& a, const Bounds& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && a.bottom > b.top;
}

bool is_normal_or_absent(const PsdLayer& l) {
  return !l.blend_mode || *l.blend_mode == PsdBlendMode::Normal;
}

std::int32_t rounded_bound(const std::optional<double>& v) {
  if (!v || std::isnan(*v)) return 0;
  return core::saturating_round<std::int32_t>(*v);
}

bool integral_i32(const std::optional<double>& v) {
  return v && std::isfinite(*v) && std::trunc(*v) == *v &&
         *v >= std::numeric_limits<std::int32_t>::min() &&
         *v <= std::numeric_limits<std::int32_t>::max();
}

std::unexpected<std::string> mask_fail(std::string_view what) {
  return std::unexpected(fmt::format("Unsupported PSD mask: {}", what));
}

}  // namespace

std::string_view codec_blend_name(PsdBlendMode mode) {
  return kBlendNames[static_cast<std::size_t>(mode)];
}

std::uint64_t psd_decoded_layer_bytes(const std::vector<PsdLayer>& layers) {
  std::uint64_t total = 0;
  for (const PsdLayer& l : layers) {
    total = saturating_add(total, bitmap_bytes(l.canvas));
    total = saturating_add(total, bitmap_bytes(l.image_data));
    total = saturating_add(total, mask_bytes(l.info.mask));
    total = saturating_add(total, mask_bytes(l.info.real_mask));
    if (l.children) total = saturating_add(total, psd_decoded_layer_bytes(*l.children));
  }
  return total;
}

bool has_custom_blending_ranges(const PsdLayer& layer) {
  const auto& ranges = layer.info.blending_ranges;
  if (!ranges) return false;
  if (!is_four(ranges->composite_gray_source) || !is_four(ranges->composite_gray_dest)) return true;
  for (const auto& pair : ranges->ranges)
    if (!is_four(pair.source) || !is_four(pair.dest)) return true;
  return false;
}

bool is_normal_subtree(const PsdLayer& layer) {
  if (!layer.children) return is_normal_or_absent(layer);
  for (const PsdLayer& child : *layer.children)
    if (!is_normal_subtree(child)) return false;
  return true;
}

std::string group_fold_error(std::string_view label, std::string_view reason) {
  return fmt::format("Unsupported PSD group '{}': {}", label, reason);
}

PsdResult<void> fold_layer_tree(const std::vector<PsdLayer>& siblings,
                                std::string_view parent_label, bool inherited_hidden,
                                std::size_t depth, std::vector<FoldedLayer>& collector,
                                FolderStack& stack) {
  std::size_t p = 0;
  for (const PsdLayer& record : siblings) {
    ++p;
    const bool is_folder = record.children.has_value();
    std::string own_name = record.info.name ? *record.info.name : fmt::format("Layer {}", p);
    const std::string label =
        parent_label.empty() ? own_name : fmt::format("{} / {}", parent_label, own_name);
    const bool hidden = inherited_hidden || record.hidden.value_or(false);
    const double f = record.opacity.value_or(1.0);
    auto fail = [&](std::string_view reason) {
      return std::unexpected(group_fold_error(label, reason));
    };
    if (!std::isfinite(f) || f < 0 || f > 1) return fail("invalid opacity");

    if (is_folder) {
      const auto& children = *record.children;
      if (depth > 31) return fail("nesting exceeds 32 folders");
      if (children.empty()) return fail("empty folder has no editable raster");
      if (record.info.mask || record.info.vector_mask || record.info.real_mask)
        return fail("group masks cannot be folded exactly");
      if (has_blending_settings(record))
        return fail("group effects, clipping or isolation settings cannot be folded exactly");
      const PsdBlendMode blend = record.blend_mode.value_or(PsdBlendMode::PassThrough);
      if (blend != PsdBlendMode::PassThrough && blend != PsdBlendMode::Normal)
        return fail(fmt::format("blend mode {} cannot be folded exactly", codec_blend_name(blend)));
      const bool all_normal = std::all_of(children.begin(), children.end(),
                                          [](const PsdLayer& c) { return is_normal_subtree(c); });
      const bool transparent =
          stack.transparent && f == 1.0 &&
          (blend == PsdBlendMode::PassThrough || (blend == PsdBlendMode::Normal && all_normal));
      if (transparent) {
        stack.entries.push_back(
            GroupEntry{record.info.name ? *record.info.name : fmt::format("Group {}", p),
                       stack.counter++, record.hidden.value_or(false)});
        auto inner = fold_layer_tree(children, "", inherited_hidden, depth + 1, collector, stack);
        stack.entries.pop_back();
        if (!inner) return inner;
        continue;
      }
      const std::size_t start = collector.size();
      const bool saved_transparent = stack.transparent;
      std::vector<GroupEntry> saved_entries = std::move(stack.entries);
      stack.entries.clear();
      stack.transparent = false;
      auto inner = fold_layer_tree(children, label, hidden, depth + 1, collector, stack);
      stack.entries = std::move(saved_entries);
      stack.transparent = saved_transparent;
      if (!inner) return inner;
      const std::span<FoldedLayer> members(collector.begin() + static_cast<std::ptrdiff_t>(start),
                                           collector.end());
      if (blend == PsdBlendMode::Normal)
        for (const FoldedLayer& m : members)
          if (!is_normal_or_absent(*m.record))
            return fail("Normal isolation with non-Normal children cannot be removed exactly");
      if (f < 1.0) {
        if (members.size() > kMaxFoldedOverlapLayers)
          return fail("opacity folding exceeds 4096-raster overlap proof limit");
        for (std::size_t a = 0; a < members.size(); ++a)
          for (std::size_t b = 0; b < a; ++b)
            if (overlap(bounds_of(*members[a].record), bounds_of(*members[b].record)))
              return fail("opacity below 1 with overlapping children cannot be folded exactly");
        for (FoldedLayer& m : members) m.opacity *= f;
      }
      continue;
    }

    std::optional<std::string> context;
    if (!parent_label.empty()) {
      context = std::string(parent_label);
    } else if (!stack.entries.empty()) {
      context = stack.entries.back().label;
    }
    if (context && has_blending_settings(record))
      return std::unexpected(group_fold_error(
          *context,
          fmt::format(
              "child '{}' has clipping, effects or blending settings that cannot be folded exactly",
              label)));
    collector.push_back(FoldedLayer{label, stack.entries, &record, f, hidden});
  }
  return {};
}

PsdResult<FlatLayer> to_decoded_layer(const FoldedLayer& folded, std::size_t k) {
  const PsdLayer& r = *folded.record;
  FlatLayer layer;
  layer.id = fmt::format("L{}", k);
  const std::int32_t left = rounded_bound(r.left);
  const std::int32_t top = rounded_bound(r.top);
  const std::int64_t width = std::int64_t{rounded_bound(r.right)} - left;
  const std::int64_t height = std::int64_t{rounded_bound(r.bottom)} - top;
  layer.left = left;
  layer.top = top;
  layer.width = width > 0 ? static_cast<std::uint32_t>(width) : 0;
  layer.height = height > 0 ? static_cast<std::uint32_t>(height) : 0;

  if (const psd::RgbaImage* bitmap = bitmap_of(r.canvas, r.image_data)) {
    const std::uint64_t need = std::uint64_t{bitmap->width} * bitmap->height * 4;
    if (need > kPsdLayerByteLimit || bitmap->width != layer.width ||
        bitmap->height != layer.height || bitmap->data.size() != need)
      return std::unexpected(
          fmt::format("PSD layer {} pixel payload exceeds limit or differs from bounds", layer.id));
    layer.pixels = bitmap->data;
  }

  if (r.info.vector_mask) return mask_fail("vector mask");
  if (r.info.real_mask) return mask_fail("combined real mask");
  if (const auto& m = r.info.mask) {
    if (m->position_relative_to_layer.value_or(false))
      return mask_fail("position-relative user mask");
    if (m->from_rendered_data.value_or(false)) return mask_fail("vector-derived user mask");
    if (m->user_mask_density || m->user_mask_feather || m->vector_mask_density ||
        m->vector_mask_feather)
      return mask_fail("mask density/feather parameters");
    if (!m->disabled.value_or(false)) {
      if (!integral_i32(m->top) || !integral_i32(m->left) || !integral_i32(m->bottom) ||
          !integral_i32(m->right))
        return mask_fail("missing or non-integral bounds");
      const auto mt = static_cast<std::int64_t>(*m->top);
      const auto ml = static_cast<std::int64_t>(*m->left);
      const auto mb = static_cast<std::int64_t>(*m->bottom);
      const auto mr = static_cast<std::int64_t>(*m->right);
      if (!(ml < mr && mt < mb)) return mask_fail("empty or inverted bounds");
      const psd::RgbaImage* bitmap = bitmap_of(m->canvas, m->image_data);
      if (bitmap == nullptr) return mask_fail("missing bitmap");
      const std::uint64_t mw = static_cast<std::uint64_t>(mr - ml);
      const std::uint64_t mh = static_cast<std::uint64_t>(mb - mt);
      std::uint64_t product = 0;
      if (__builtin_mul_overflow(mw, mh, &product) || product > (std::uint64_t{1} << 62) - 1)
        return mask_fail("bitmap size overflow");
      const std::uint64_t need = std::uint64_t{bitmap->width} * bitmap->height * 4;
      if (need > kPsdLayerByteLimit || bitmap->width != mw || bitmap->height != mh ||
          bitmap->data.size() != need)
        return mask_fail("bitmap differs from bounds or exceeds limit");
      const double colour = m->default_color.value_or(0);
      if (colour != 0 && colour != 255) return mask_fail("invalid default color");
      const std::uint64_t plane_bytes = std::uint64_t{layer.width} * layer.height;
      if (plane_bytes > kMaxFlatMaskBytes) return mask_fail("layer exceeds allocation limit");
      std::vector<std::uint8_t> plane(static_cast<std::size_t>(plane_bytes),
                                      static_cast<std::uint8_t>(colour));
      const std::int64_t lx0 = left, ly0 = top;
      const std::int64_t lx1 = lx0 + layer.width, ly1 = ly0 + layer.height;
      for (std::int64_t y = std::max(mt, ly0); y < std::min(mb, ly1); ++y)
        for (std::int64_t x = std::max(ml, lx0); x < std::min(mr, lx1); ++x)
          plane[static_cast<std::size_t>((y - ly0) * layer.width + (x - lx0))] =
              bitmap->data[static_cast<std::size_t>(
                  ((y - mt) * static_cast<std::int64_t>(mw) + (x - ml)) * 4)];
      layer.mask = std::move(plane);
    }
  }

  layer.name = folded.label;
  layer.blend = r.blend_mode ? std::string(codec_blend_name(*r.blend_mode)) : std::string("Normal");
  layer.groups = folded.groups;
  layer.opacity = static_cast<float>(folded.opacity);
  layer.transparency_locked = r.transparency_protected ? *r.transparency_protected
                              : r.info.protection      ? r.info.protection->transparency
                                                       : false;
  layer.hidden = folded.hidden;
  return layer;
}

}  // namespace orvo::engine::codecs
