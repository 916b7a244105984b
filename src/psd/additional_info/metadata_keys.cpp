#include "psd/additional_info/metadata_keys.h"

#include "psd/additional_info.h"
#include "psd/reader.h"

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
    const std::uint64_t at = r.position();
    auto sig = r.read_signature();
    if (!sig) return fail(sig.error());
    if (*sig != "8BIM") return fail(PsdCodecError::invalid_signature(*sig, at));
    auto key = r.read_signature();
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

}  // namespace orvo::psd
