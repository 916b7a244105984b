#include "psd/additional_info/metadata_keys.h"

#include "psd/additional_info.h"
#include "psd/psd_writer.h"
#include "psd/reader.h"
#include "psd/writer.h"
#include "core/numeric.h"

namespace orvo::psd {
namespace {

Result<bool> read_flag(Reader& r, std::optional<bool>& member) {
  auto b = r.read_u8();
  if (!b) return fail(b.error());
  member = *b != 0;
  r.skip(3);
  return true;
}

Result<bool> read_section_divider(Reader& r, AdditionalInfo& info, std::uint64_t end) {
  SectionDivider d;
  auto type = r.read_u32();
  if (!type) return fail(type.error());
  d.type = *type >= 4 ? 0 : *type;
  if (remaining_in_block(r, end) > 0) {
    auto key = r.read_8bim_key();
    if (!key) return fail(key.error());
    d.key = *key;
    if (remaining_in_block(r, end) > 0) {
      auto sub = r.read_u32();
      if (!sub) return fail(sub.error());
      d.sub_type = *sub;
    }
  }
  info.section_divider = std::move(d);
  return true;
}

}  // namespace

Result<bool> read_metadata_block(std::string_view key, Reader& r, AdditionalInfo& info, std::uint64_t end) {
  if (key == "luni") {
    if (remaining_in_block(r, end) > 4) {
      auto count = r.read_u32();
      if (!count) return fail(count.error());
      if (remaining_in_block(r, end) >= 2ull * *count) {
        auto name = r.read_unicode_string_with_length(*count);
        if (!name) return fail(name.error());
        info.name = std::move(*name);
      }
    }
    return true;
  }
  if (key == "lnsr") {
    auto s = r.read_signature();
    if (!s) return fail(s.error());
    info.name_source = std::move(*s);
    return true;
  }
  if (key == "lyid" || key == "lyvr") {
    auto v = r.read_u32();
    if (!v) return fail(v.error());
    (key == "lyid" ? info.layer_id : info.layer_version) = *v;
    return true;
  }
  if (key == "lsct" || key == "lsdk") return read_section_divider(r, info, end);
  if (key == "clbl") return read_flag(r, info.blend_clipping_elements);
  if (key == "infx") return read_flag(r, info.blend_interior_elements);
  if (key == "knko") return read_flag(r, info.knockout);
  if (key == "lmgm") return read_flag(r, info.layer_mask_as_global_mask);
  if (key == "tsly") return read_flag(r, info.transparency_shapes_layer);
  if (key == "lspf") {
    auto v = r.read_u32();
    if (!v) return fail(v.error());
    LayerProtection p;
    p.transparency = (*v & 1) != 0;
    p.composite = (*v & 2) != 0;
    p.position = (*v & 4) != 0;
    if (*v & 8) p.protect_bit3 = true;
    info.protection = p;
    return true;
  }
  if (key == "lclr") {
    auto v = r.read_u16();
    if (!v) return fail(v.error());
    r.skip(6);
    if (*v <= 7) info.sheet_color = *v;
    return true;
  }
  if (key == "fxrp") {
    auto x = r.read_f64();
    if (!x) return fail(x.error());
    auto y = r.read_f64();
    if (!y) return fail(y.error());
    info.reference_point = ReferencePoint{*x, *y};
    return true;
  }
  if (key == "iOpa") {
    auto b = r.read_u8();
    if (!b) return fail(b.error());
    r.skip(3);
    info.iopa_fraction = *b / 255.0;
    return true;
  }
  if (key == "brst") {
    std::vector<double> list;
    while (remaining_in_block(r, end) >= 4) {
      auto v = r.read_i32();
      if (!v) return fail(v.error());
      list.push_back(*v);
    }
    info.channel_blending_restrictions = std::move(list);
    return true;
  }
  return false;
}

bool has_metadata(std::string_view key, const AdditionalInfo& info) {
  if (key == "luni") return info.name.has_value();
  if (key == "lnsr") return info.name_source.has_value();
  if (key == "lyid") return info.layer_id.has_value();
  if (key == "lsct" || key == "lsdk") return info.section_divider.has_value();
  if (key == "clbl") return info.blend_clipping_elements.has_value();
  if (key == "infx") return info.blend_interior_elements.has_value();
  if (key == "knko") return info.knockout.has_value();
  if (key == "lmgm") return info.layer_mask_as_global_mask.has_value();
  if (key == "lspf") return info.protection.has_value();
  if (key == "lclr") return info.sheet_color.has_value();
  if (key == "fxrp") return info.reference_point.has_value();
  if (key == "lyvr") return info.layer_version.has_value();
  if (key == "iOpa") return info.iopa_fraction.has_value();
  if (key == "brst") return info.channel_blending_restrictions.has_value();
  if (key == "tsly") return info.transparency_shapes_layer.has_value();
  return false;
}

namespace {
void write_flag(Writer& w, const std::optional<bool>& v) {
  w.write_u8(v.value_or(false) ? 1 : 0);
  w.write_zeros(3);
}
std::uint32_t u32_of(double v) { return core::saturating_cast<std::uint32_t>(v); }
}  // namespace

Status write_metadata_block(std::string_view key, Writer& w, const AdditionalInfo& info, WriteContext& ctx) {
  if (key == "luni") {
    w.write_unicode_string(*info.name);
  } else if (key == "lnsr") {
    return w.write_signature(*info.name_source);
  } else if (key == "lyid") {
    std::uint32_t id = u32_of(*info.layer_id);
    while (ctx.layer_ids.contains(id)) id += 100;  // wraps past 4294967295
    ctx.layer_ids.insert(id);
    w.write_u32(id);
  } else if (key == "lsct" || key == "lsdk") {
    const SectionDivider& d = *info.section_divider;
    w.write_u32(d.type);
    if (d.key) {
      w.write_latin1_chars("8BIM");
      if (auto s = w.write_signature(*d.key); !s) return s;
      if (d.sub_type) w.write_u32(u32_of(*d.sub_type));
    }
  } else if (key == "clbl") {
    write_flag(w, info.blend_clipping_elements);
  } else if (key == "infx") {
    write_flag(w, info.blend_interior_elements);
  } else if (key == "knko") {
    write_flag(w, info.knockout);
  } else if (key == "lmgm") {
    write_flag(w, info.layer_mask_as_global_mask);
  } else if (key == "tsly") {
    write_flag(w, info.transparency_shapes_layer);
  } else if (key == "lspf") {
    const LayerProtection& p = *info.protection;
    std::uint32_t flags = (p.transparency ? 1u : 0u) | (p.composite ? 2u : 0u) | (p.position ? 4u : 0u) |
                          (p.protect_bit3.value_or(false) ? 8u : 0u);
    w.write_u32(flags);
  } else if (key == "lclr") {
    w.write_u16(core::saturating_cast<std::uint16_t>(*info.sheet_color));
    w.write_zeros(6);
  } else if (key == "fxrp") {
    w.write_f64(info.reference_point->x);
    w.write_f64(info.reference_point->y);
  } else if (key == "lyvr") {
    w.write_u32(u32_of(*info.layer_version));
  } else if (key == "iOpa") {
    w.write_u8(core::saturating_cast<std::uint8_t>(*info.iopa_fraction * 255.0));
    w.write_zeros(3);
  } else if (key == "brst") {
    for (double v : *info.channel_blending_restrictions) w.write_i32(core::saturating_cast<std::int32_t>(v));
  }
  return {};
}

}  // namespace orvo::psd
