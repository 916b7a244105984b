#include "psd/additional_info/vector_keys.h"

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/additional_info.h"
#include "psd/descriptor.h"
#include "psd/reader.h"
#include "psd/writer.h"

namespace orvo::psd {
namespace {

#define TRY_READ(var, expr)            \
  auto var = (expr);                   \
  if (!var) return fail(var.error());

constexpr double kFixed = 16777216.0;  // 2^24

Result<double> read_fixed(Reader& r) {
  TRY_READ(v, r.read_i32())
  return *v / kFixed;
}

Result<VectorMask> read_vector_mask(Reader& r, std::uint64_t end) {
  TRY_READ(version, r.read_u32())
  if (*version != 3) return fail_strict("Invalid vmsk version");
  TRY_READ(flags, r.read_u32())
  VectorMask m;
  m.invert = (*flags & 1) != 0;
  m.not_link = (*flags & 2) != 0;
  m.disable = (*flags & 4) != 0;
  while (remaining_in_block(r, end) >= 26) {
    const std::uint64_t start = r.position();
    TRY_READ(selector, r.read_u16())
    switch (*selector) {
      case 0:
      case 3: {
        TRY_READ(count, r.read_u16())
        TRY_READ(code, r.read_u16())
        TRY_READ(flag, r.read_u16())
        (void)count;
        VectorSubpath p;
        p.open = *selector == 3;
        p.length_record_code = static_cast<std::uint8_t>(*code < 4 ? *code : 4);
        p.length_record_flag = *flag == 2;
        m.paths.push_back(std::move(p));
        break;
      }
      case 1:
      case 2:
      case 4:
      case 5: {
        if (m.paths.empty()) return fail_strict("Invalid vmsk section");
        double v[6];
        for (double& x : v) {
          TRY_READ(f, read_fixed(r))
          x = *f;
        }
        VectorKnot k;
        k.linked = *selector == 1 || *selector == 4;
        k.points = {v[1], v[0], v[3], v[2], v[5], v[4]};
        m.paths.back().knots.push_back(std::move(k));
        break;
      }
      case 6: break;
      case 7: {
        double v[5];
        for (double& x : v) {
          TRY_READ(f, read_fixed(r))
          x = *f;
        }
        m.clipboard = VectorClipboard{v[0], v[1], v[2], v[3], v[4]};
        break;
      }
      case 8: {
        TRY_READ(fill, r.read_u16())
        m.fill_starts_with_all_pixels = *fill != 0;
        break;
      }
      default: return fail_strict("Invalid vmsk section");
    }
    r.set_position(start + 26);
  }
  return m;
}

Result<VectorContent> read_content(const Descriptor& d) {
  if (d.get("Grad")) return fail_strict("vector_keys: gradient vector content not yet supported (parseGradientContent unported)");
  if (d.get("Ptrn")) return fail_strict("vector_keys: pattern vector content not yet supported (parsePatternContent unported)");
  const DescriptorValue* c = d.get("Clr ");
  const Descriptor* cd = c ? std::get_if<Descriptor>(&c->v) : nullptr;
  if (!cd) return fail_strict("Invalid vector content");
  TRY_READ(color, descriptor_to_color(*cd))
  return VectorContent(*color);
}

// The content descriptor and its key, or the refusal of a gradient or pattern.
Result<std::pair<Descriptor, std::string_view>> content_descriptor(const VectorContent& content) {
  if (std::holds_alternative<VectorGradientContent>(content))
    return fail_strict("vector_keys: gradient vector content serialization not yet supported");
  if (std::holds_alternative<VectorPatternContent>(content))
    return fail_strict("vector_keys: pattern vector content serialization not yet supported");
  Descriptor d;
  d.class_id = "null";
  d.push("Clr ", DescriptorValue::descriptor(color_to_descriptor(std::get<PsdColor>(content))));
  return std::make_pair(std::move(d), std::string_view("SoCo"));
}

std::optional<double> number_or_unit(const Descriptor& d, std::string_view key) {
  const DescriptorValue* v = d.get(key);
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<std::int32_t>(&v->v)) return static_cast<double>(*i);
  if (auto* f = std::get_if<double>(&v->v)) return *f;
  if (auto* u = std::get_if<UnitDoubleValue>(&v->v)) return u->value;
  return std::nullopt;
}

void write_vector_mask(Writer& w, const VectorMask& m) {
  w.write_u32(3);
  w.write_u32((m.invert.value_or(false) ? 1u : 0u) | (m.not_link.value_or(false) ? 2u : 0u) |
              (m.disable.value_or(false) ? 4u : 0u));
  w.write_u16(6);
  w.write_zeros(24);
  if (m.clipboard) {
    w.write_u16(7);
    for (double v : {m.clipboard->top, m.clipboard->left, m.clipboard->bottom, m.clipboard->right,
                     m.clipboard->resolution})
      w.write_fixed_8_24(v);
    w.write_zeros(4);
  }
  w.write_u16(8);
  w.write_u16(m.fill_starts_with_all_pixels.value_or(false) ? 1 : 0);
  w.write_zeros(22);
  for (const VectorSubpath& p : m.paths) {
    w.write_u16(p.open ? 3 : 0);
    w.write_u16(static_cast<std::uint16_t>(p.knots.size()));
    w.write_u16(p.length_record_code >= 4 ? 0xFFFF : p.length_record_code);
    w.write_u16(p.length_record_flag ? 2 : 1);
    w.write_zeros(18);
    for (const VectorKnot& k : p.knots) {
      w.write_u16(p.open ? (k.linked ? 4 : 5) : (k.linked ? 1 : 2));
      for (int i = 0; i < 3; ++i) {
        w.write_fixed_8_24(k.points[static_cast<std::size_t>(2 * i + 1)]);
        w.write_fixed_8_24(k.points[static_cast<std::size_t>(2 * i)]);
      }
    }
  }
}

}  // namespace

bool has_vector_data(std::string_view key, const AdditionalInfo& info) {
  auto fill_is = [&](std::size_t index) { return !info.vector_stroke && info.vector_fill && info.vector_fill->index() == index; };
  if (key == "vmsk" || key == "vsms") return info.vector_mask.has_value();
  if (key == "vowv") return info.vowv_value.has_value();
  if (key == "vogk") return info.vector_origination.has_value();
  if (key == "vstk") return info.vector_stroke.has_value();
  if (key == "pths") return info.paths_data.has_value();
  if (key == "SoCo") return fill_is(0);
  if (key == "GdFl") return fill_is(1);
  if (key == "PtFl") return fill_is(2);
  if (key == "vscg") return info.vector_stroke.has_value() && info.vector_fill.has_value();
  return false;
}

Result<bool> read_vector_block(std::string_view key, Reader& r, AdditionalInfo& info, std::uint64_t end) {
  if (key == "vmsk" || key == "vsms") {
    TRY_READ(m, read_vector_mask(r, end))
    info.vector_mask = std::move(*m);
    return true;
  }
  if (key == "vstk") {
    TRY_READ(d, read_versioned_descriptor(r))
    VectorStroke s;
    s.stroke_enabled = d->get_bool("strokeEnabled");
    s.fill_enabled = d->get_bool("fillEnabled");
    s.miter_limit = number_or_unit(*d, "strokeStyleMiterLimit");
    s.resolution = number_or_unit(*d, "strokeStyleResolution");
    if (const DescriptorValue* c = d->get("strokeStyleContent")) {
      if (const Descriptor* cd = std::get_if<Descriptor>(&c->v)) {
        if (auto content = read_content(*cd)) s.content = std::move(*content);
      }
    }
    info.vector_stroke = std::move(s);
    return true;
  }
  if (key == "SoCo" || key == "PtFl" || key == "GdFl") {
    Result<Descriptor> d = fail_strict("");
    if (key == "GdFl") {
      d = read_versioned_descriptor(r);
    } else {
      TRY_READ(version, r.read_u32())
      if (*version != 16) return fail_strict(fmt::format("Invalid descriptor version: {}", *version));
      d = read_descriptor(r);
    }
    if (!d) return fail(d.error());
    TRY_READ(content, read_content(*d))
    info.vector_fill = std::move(*content);
    return true;
  }
  if (key == "vscg") {
    TRY_READ(content_key, r.read_signature())
    TRY_READ(d, read_versioned_descriptor(r))
    TRY_READ(content, read_content(*d))
    info.vector_fill = std::move(*content);
    return true;
  }
  if (key == "vogk") {
    TRY_READ(version, r.read_i32())
    if (*version != 1) return fail_strict("Invalid vogk version");
    TRY_READ(d, read_versioned_descriptor(r))
    info.vector_origination.emplace();
    return true;
  }
  if (key == "pths") {
    TRY_READ(d, read_versioned_descriptor(r))
    info.paths_data.emplace();
    return true;
  }
  if (key == "vowv") {
    TRY_READ(v, r.read_u32())
    info.vowv_value = *v;
    return true;
  }
  return false;
}

Status write_vector_block(std::string_view key, Writer& w, const AdditionalInfo& info) {
  if (key == "vmsk" || key == "vsms") {
    for (const VectorSubpath& p : info.vector_mask->paths) {
      if (p.knots.size() > 65535) return fail_strict("Vector subpath has more than 65535 knots");
      for (const VectorKnot& k : p.knots)
        if (k.points.size() != 6) return fail_strict("Vector knot must have six coordinates");
    }
    write_vector_mask(w, *info.vector_mask);
    return {};
  }
  if (key == "vstk") {
    const VectorStroke& s = *info.vector_stroke;
    const VectorContent black = PsdColor(ColorRgb{0, 0, 0});
    auto content = content_descriptor(s.content.value_or(black));
    if (!content) return fail(content.error());
    Descriptor d;
    d.class_id = "strokeStyle";
    d.push("strokeStyleVersion", DescriptorValue::integer(2))
        .push("strokeEnabled", DescriptorValue::boolean(s.stroke_enabled.value_or(false)))
        .push("fillEnabled", DescriptorValue::boolean(s.fill_enabled.value_or(false)))
        .push("strokeStyleMiterLimit", DescriptorValue::doub(s.miter_limit.value_or(100)))
        .push("strokeStyleResolution", DescriptorValue::doub(s.resolution.value_or(72)))
        .push("strokeStyleContent", DescriptorValue::descriptor(std::move(content->first)));
    return write_versioned_descriptor(w, d);
  }
  if (key == "SoCo" || key == "GdFl" || key == "PtFl") {
    auto content = content_descriptor(*info.vector_fill);
    if (!content) return fail(content.error());
    return write_versioned_descriptor(w, content->first);
  }
  if (key == "vscg") {
    auto content = content_descriptor(*info.vector_fill);
    if (!content) return fail(content.error());
    if (auto s = w.write_signature(content->second); !s) return s;
    return write_versioned_descriptor(w, content->first);
  }
  if (key == "vogk") {
    w.write_i32(1);
    Descriptor d;
    d.class_id = "null";
    d.push("keyDescriptorList", DescriptorValue::list({}));
    return write_versioned_descriptor(w, d);
  }
  if (key == "pths") {
    Descriptor d;
    d.class_id = "pathsDataClass";
    d.push("pathList", DescriptorValue::list({}));
    return write_versioned_descriptor(w, d);
  }
  if (key == "vowv") {
    w.write_u32(core::saturating_cast<std::uint32_t>(info.vowv_value.value_or(0)));
    return {};
  }
  return {};
}

}  // namespace orvo::psd
