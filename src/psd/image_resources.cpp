#include "psd/image_resources.h"

#include <cctype>

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/reader.h"
#include "psd/text.h"
#include "psd/writer.h"

namespace orvo::psd {

namespace {
#define TRY_READ(var, expr)            \
  auto var = (expr);                   \
  if (!var) return fail(var.error());

template <typename T>
std::uint32_t u32(T v) {
  return core::saturating_cast<std::uint32_t>(static_cast<double>(v));
}
std::int32_t i32(double v) { return core::saturating_cast<std::int32_t>(v); }

Result<std::string> read_utf8_text(Reader& r, std::uint64_t n) {
  TRY_READ(v, r.view_bytes(n))
  std::vector<std::uint8_t> bytes = v->to_vector();
  return utf8_lossy(bytes);
}

void write_utf8_text(Writer& w, const std::string& text) {
  w.write_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status read_resolution(Reader& r, PsdImageResources& res) {
  using RI = PsdResolutionInfo;
  auto runit = [](std::uint16_t v) { return v == 2 ? RI::ResolutionUnit::Ppcm : RI::ResolutionUnit::Ppi; };
  auto sunit = [](std::uint16_t v) {
    return (v >= 1 && v <= 5) ? static_cast<RI::SizeUnit>(v - 1) : RI::SizeUnit::Inches;
  };
  TRY_READ(h, r.read_i32())
  TRY_READ(hu, r.read_u16())
  TRY_READ(wu, r.read_u16())
  TRY_READ(v, r.read_i32())
  TRY_READ(vu, r.read_u16())
  TRY_READ(hgu, r.read_u16())
  res.resolution_info = RI{*h / 65536.0, runit(*hu), sunit(*wu), *v / 65536.0, runit(*vu), sunit(*hgu)};
  return {};
}

Status read_guides(Reader& r, PsdImageResources& res) {
  TRY_READ(version, r.read_u32())
  if (*version != 1) return fail_strict(fmt::format("Invalid 1032 resource version: {}", *version));
  TRY_READ(gh, r.read_u32())
  TRY_READ(gv, r.read_u32())
  TRY_READ(count, r.read_u32())
  PsdGridAndGuides g;
  g.grid = PsdGrid{static_cast<double>(*gh), static_cast<double>(*gv)};
  std::vector<PsdGuide> guides;
  for (std::uint32_t i = 0; i < *count; ++i) {
    TRY_READ(loc, r.read_u32())
    TRY_READ(dir, r.read_u8())
    guides.push_back(PsdGuide{*loc / 32.0, *dir == 0 ? PsdGuide::Direction::Vertical : PsdGuide::Direction::Horizontal});
  }
  g.guides = std::move(guides);
  res.grid_and_guides = std::move(g);
  return {};
}

Status read_thumbnail(Reader& r, PsdImageResources& res, std::uint32_t size) {
  const std::uint64_t start = r.position();
  TRY_READ(format, r.read_u32())
  TRY_READ(width, r.read_u32())
  TRY_READ(height, r.read_u32())
  TRY_READ(wb, r.read_u32())
  TRY_READ(total, r.read_u32())
  TRY_READ(compressed, r.read_u32())
  TRY_READ(bpp, r.read_u16())
  TRY_READ(planes, r.read_u16())
  const std::uint64_t rest = size > 28 ? size - 28 : 0;
  if (*format == 1 && *bpp == 24 && *planes == 1) {
    TRY_READ(data, r.read_bytes(rest))
    res.thumbnail_raw = PsdThumbnail{std::move(*data), static_cast<double>(*width), static_cast<double>(*height)};
  } else {
    r.set_position(start + 28 + rest);
  }
  return {};
}

Status read_url_list(Reader& r, PsdImageResources& res) {
  TRY_READ(count, r.read_u32())
  std::vector<PsdUrlListEntry> list;
  for (std::uint32_t i = 0; i < *count; ++i) {
    TRY_READ(key, r.read_signature())
    if (*key != "slic" && r.options().propagate_block_errors) return fail_strict("Unknown long");
    TRY_READ(id, r.read_u32())
    TRY_READ(url, r.read_unicode_string())
    list.push_back(PsdUrlListEntry{"slice", static_cast<double>(*id), std::move(*url)});
  }
  res.url_list = std::move(list);
  return {};
}

}  // namespace

std::size_t PsdImageResources::block_count(std::uint16_t id) const {
  switch (id) {
    case 1005: return resolution_info ? 1 : 0;
    case 1006:
    case 1045: return alpha_channel_names ? 1 : 0;
    case 1010: return background_color ? 1 : 0;
    case 1011: return print_flags ? 1 : 0;
    case 1024: return layer_state ? 1 : 0;
    case 1026:
    case 1072: return 0;
    case 1032: return grid_and_guides ? 1 : 0;
    case 1034: return copyrighted ? 1 : 0;
    case 1035: return url ? 1 : 0;
    case 1036: return (thumbnail || thumbnail_raw) ? 1 : 0;
    case 1037: return global_angle ? 1 : 0;
    case 1041: return icc_untagged_profile ? 1 : 0;
    case 1044: return ids_seed_number ? 1 : 0;
    case 1049: return global_altitude ? 1 : 0;
    case 1050: return slices ? slices->size() : 0;
    case 1053: return alpha_identifiers ? 1 : 0;
    case 1054: return url_list ? 1 : 0;
    case 1057: return version_info ? 1 : 0;
    case 1060: return xmp_metadata ? 1 : 0;
    case 1061: {
      // Only 32 hexadecimal digits describe the 16 bytes; anything else is
      // left out rather than written wrong.
      if (!caption_digest || caption_digest->size() < 32) return 0;
      for (std::size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>((*caption_digest)[i]))) return 0;
      return 1;
    }
    case 1062: return print_scale ? 1 : 0;
    case 1064: return pixel_aspect_ratio ? 1 : 0;
    case 1069: return layer_selection_ids ? 1 : 0;
    case 1065: return layer_comps ? 1 : 0;
    case 1076: return sheet_disclosure ? 1 : 0;
    case 1078: return onion_skins ? 1 : 0;
    case 1080: return count_information ? 1 : 0;
    case 1082: return print_information ? 1 : 0;
    case 1088: return path_selection_state ? 1 : 0;
    case 4000: return animations ? 1 : 0;
    case 1075: return timeline_information ? 1 : 0;
    case 7000: return image_ready_variables ? 1 : 0;
    case 7001: return image_ready_data_sets ? 1 : 0;
    default: return 0;
  }
}

bool PsdImageResources::is_empty() const { return *this == PsdImageResources{}; }

const std::vector<std::uint16_t>& image_resource_write_order() {
  static const std::vector<std::uint16_t> order = {1061, 1060, 1082, 1005, 1062, 1006, 1045, 1053, 1010,
                                                   1037, 1049, 1011, 1034, 1035, 1080, 1024, 1026, 1072,
                                                   1069, 1032, 1065, 1078, 1075, 1076, 1054, 1050, 1064,
                                                   1041, 1044, 1036, 1057, 7000, 7001, 1088, 4000};
  return order;
}

Status read_image_resource(Reader& r, std::uint16_t id, PsdImageResources& res, std::uint32_t size) {
  const std::uint64_t end = r.position() + size;
  switch (id) {
    case 1005: return read_resolution(r, res);
    case 1006: {
      if (res.alpha_channel_names) {
        r.skip(size);
        return {};
      }
      std::vector<std::string> names;
      while (r.position() < end) {
        if (r.position() >= r.length()) return fail(PsdCodecError::unexpected_end_of_buffer());
        TRY_READ(n, r.read_u8())
        TRY_READ(bytes, r.read_bytes(*n))
        names.push_back(utf8_lossy(*bytes));
      }
      res.alpha_channel_names = std::move(names);
      return {};
    }
    case 1045: {
      std::vector<std::string> names;
      while (r.position() < end) {
        TRY_READ(s, r.read_unicode_string())
        names.push_back(std::move(*s));
      }
      res.alpha_channel_names = std::move(names);
      return {};
    }
    case 1010: {
      TRY_READ(c, r.read_color())
      res.background_color = *c;
      return {};
    }
    case 1011: {
      std::optional<bool> f[9];
      for (auto& v : f) {
        TRY_READ(b, r.read_u8())
        v = *b != 0;
      }
      res.print_flags = PsdPrintFlags{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
      return {};
    }
    case 1024: {
      TRY_READ(v, r.read_u16())
      res.layer_state = *v;
      return {};
    }
    case 1032: return read_guides(r, res);
    case 1034:
    case 1041: {
      TRY_READ(b, r.read_u8())
      (id == 1034 ? res.copyrighted : res.icc_untagged_profile) = *b != 0;
      return {};
    }
    case 1035: {
      TRY_READ(s, r.read_ascii_chars(size))
      res.url = std::move(*s);
      return {};
    }
    case 1036: return read_thumbnail(r, res, size);
    case 1037: {
      TRY_READ(v, r.read_i32())
      res.global_angle = *v;
      return {};
    }
    case 1044:
    case 1049: {
      TRY_READ(v, r.read_u32())
      (id == 1044 ? res.ids_seed_number : res.global_altitude) = *v;
      return {};
    }
    case 1053: {
      std::vector<double> ids;
      while (r.position() + 4 <= end) {
        TRY_READ(v, r.read_u32())
        ids.push_back(*v);
      }
      res.alpha_identifiers = std::move(ids);
      return {};
    }
    case 1050: return read_slices_resource(r, res);
    case 1065:
    case 1076:
    case 1078:
    case 1080:
    case 1082:
    case 1088:
    case 4000: return read_descriptor_resource(r, id, res, size);
    case 1054: return read_url_list(r, res);
    case 1057: {
      TRY_READ(version, r.read_u32())
      if (*version != 1) return fail_strict("Invalid versionInfo version");
      TRY_READ(merged, r.read_u8())
      TRY_READ(writer, r.read_unicode_string())
      TRY_READ(reader, r.read_unicode_string())
      TRY_READ(file_version, r.read_u32())
      res.version_info = PsdVersionInfo{*merged != 0, std::move(*writer), std::move(*reader),
                                        static_cast<double>(*file_version)};
      return {};
    }
    case 1060:
    case 7000:
    case 7001: {
      TRY_READ(text, read_utf8_text(r, size))
      (id == 1060 ? res.xmp_metadata : id == 7000 ? res.image_ready_variables : res.image_ready_data_sets) =
          std::move(*text);
      return {};
    }
    case 1061: {
      if (r.remaining() < 16) return fail(PsdCodecError::unexpected_end_of_buffer());
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (int i = 0; i < 16; ++i) {
        const std::uint8_t b = *r.read_u8();
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
      }
      res.caption_digest = std::move(hex);
      return {};
    }
    case 1062: {
      TRY_READ(style, r.read_u16())
      TRY_READ(x, r.read_f32())
      TRY_READ(y, r.read_f32())
      TRY_READ(scale, r.read_f32())
      PsdPrintScale p;
      if (*style <= 2) p.style = static_cast<PsdPrintScale::Style>(*style);
      p.x = *x;
      p.y = *y;
      p.scale = *scale;
      res.print_scale = p;
      return {};
    }
    case 1064: {
      TRY_READ(version, r.read_u32())
      if (*version > 2) return fail_strict("Invalid pixelAspectRatio version");
      TRY_READ(ratio, r.read_f64())
      res.pixel_aspect_ratio = *ratio;
      return {};
    }
    case 1069: {
      TRY_READ(count, r.read_u16())
      std::vector<double> ids;
      for (unsigned i = 0; i < *count; ++i) {
        TRY_READ(v, r.read_u32())
        ids.push_back(*v);
      }
      res.layer_selection_ids = std::move(ids);
      return {};
    }
    case 1026:
    case 1072:
    case 1075: r.skip(size); return {};
    default: return {};
  }
}

void write_image_resource(Writer& w, std::uint16_t id, const PsdImageResources& res, std::size_t index) {
  switch (id) {
    case 1050: write_slices_resource(w, res, index); return;
    case 1065:
    case 1076:
    case 1078:
    case 1080:
    case 1082:
    case 1088:
    case 4000: write_descriptor_resource(w, id, res); return;
    case 1005: {
      const auto& ri = *res.resolution_info;
      w.write_i32(i32(ri.horizontal_resolution * 65536.0));
      w.write_u16(static_cast<std::uint16_t>(static_cast<int>(ri.horizontal_resolution_unit) + 1));
      w.write_u16(static_cast<std::uint16_t>(static_cast<int>(ri.width_unit) + 1));
      w.write_i32(i32(ri.vertical_resolution * 65536.0));
      w.write_u16(static_cast<std::uint16_t>(static_cast<int>(ri.vertical_resolution_unit) + 1));
      w.write_u16(static_cast<std::uint16_t>(static_cast<int>(ri.height_unit) + 1));
      return;
    }
    case 1006:
      for (const std::string& name : *res.alpha_channel_names) {
        std::string ascii;
        for (char32_t c : code_points(name)) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        // The length byte holds at most 255: longer names are cut.
        if (ascii.size() > 255) ascii.resize(255);
        w.write_u8(static_cast<std::uint8_t>(ascii.size()));
        w.write_latin1_chars(ascii);
      }
      return;
    case 1045:
      for (const std::string& name : *res.alpha_channel_names) w.write_unicode_string_terminated(name);
      return;
    case 1010: w.write_color(res.background_color); return;
    case 1011: {
      const auto& f = *res.print_flags;
      for (const auto* v : {&f.labels, &f.crop_marks, &f.color_bars, &f.registration_marks, &f.negative, &f.flip,
                            &f.interpolate, &f.caption, &f.print_flags})
        w.write_u8(v->value_or(false) ? 1 : 0);
      return;
    }
    case 1024: w.write_u16(core::saturating_cast<std::uint16_t>(*res.layer_state)); return;
    case 1032: {
      const auto& g = *res.grid_and_guides;
      w.write_u32(1);
      w.write_u32(g.grid ? u32(g.grid->horizontal) : 576);
      w.write_u32(g.grid ? u32(g.grid->vertical) : 576);
      w.write_u32(g.guides ? static_cast<std::uint32_t>(g.guides->size()) : 0);
      if (g.guides) {
        for (const auto& guide : *g.guides) {
          w.write_u32(u32(guide.location * 32.0));
          w.write_u8(guide.direction == PsdGuide::Direction::Vertical ? 0 : 1);
        }
      }
      return;
    }
    case 1034: w.write_u8(*res.copyrighted ? 1 : 0); return;
    case 1041: w.write_u8(*res.icc_untagged_profile ? 1 : 0); return;
    case 1035: w.write_latin1_chars(*res.url); return;
    case 1036: {
      const PsdThumbnail empty;
      const PsdThumbnail& t = res.thumbnail_raw ? *res.thumbnail_raw : empty;
      const std::uint32_t width = u32(t.width), height = u32(t.height);
      const std::uint32_t width_bytes = static_cast<std::uint32_t>(((24ull * width + 31) / 32) * 4);
      w.write_u32(1);
      w.write_u32(width);
      w.write_u32(height);
      w.write_u32(width_bytes);
      w.write_u32(core::saturating_cast<std::uint32_t>(static_cast<double>(width_bytes) * height));
      w.write_u32(static_cast<std::uint32_t>(t.data.size()));
      w.write_u16(24);
      w.write_u16(1);
      w.write_bytes(t.data);
      return;
    }
    case 1037: w.write_i32(i32(*res.global_angle)); return;
    case 1044: w.write_u32(u32(*res.ids_seed_number)); return;
    case 1049: w.write_u32(u32(*res.global_altitude)); return;
    case 1053:
      for (double v : *res.alpha_identifiers) w.write_u32(u32(v));
      return;
    case 1054:
      w.write_u32(static_cast<std::uint32_t>(res.url_list->size()));
      for (const auto& e : *res.url_list) {
        w.write_latin1_chars("slic");
        w.write_u32(u32(e.id));
        w.write_unicode_string(e.url);
      }
      return;
    case 1057: {
      const auto& v = *res.version_info;
      w.write_u32(1);
      w.write_u8(v.has_real_merged_data ? 1 : 0);
      w.write_unicode_string(v.writer_name);
      w.write_unicode_string(v.reader_name);
      w.write_u32(u32(v.file_version));
      return;
    }
    case 1060: write_utf8_text(w, *res.xmp_metadata); return;
    case 7000: write_utf8_text(w, *res.image_ready_variables); return;
    case 7001: write_utf8_text(w, *res.image_ready_data_sets); return;
    case 1061: {
      // block_count admits only texts that start with 32 hexadecimal digits.
      const std::string& t = *res.caption_digest;
      auto nibble = [&](std::size_t i) -> std::uint8_t {
        if (i >= t.size()) return 0;
        const char c = t[i];
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        return 0;
      };
      for (std::size_t i = 0; i < 16; ++i) w.write_u8(static_cast<std::uint8_t>((nibble(2 * i) << 4) | nibble(2 * i + 1)));
      return;
    }
    case 1062: {
      const auto& p = *res.print_scale;
      w.write_u16(p.style ? static_cast<std::uint16_t>(*p.style) : 0);
      w.write_f32(static_cast<float>(p.x.value_or(0)));
      w.write_f32(static_cast<float>(p.y.value_or(0)));
      w.write_f32(static_cast<float>(p.scale.value_or(0)));
      return;
    }
    case 1064:
      w.write_u32(2);
      w.write_f64(*res.pixel_aspect_ratio);
      return;
    case 1069: {
      // The 16-bit count holds at most 65535 ids; further ids are left out.
      const auto& ids = *res.layer_selection_ids;
      const std::size_t n = std::min<std::size_t>(ids.size(), 65535);
      w.write_u16(static_cast<std::uint16_t>(n));
      for (std::size_t i = 0; i < n; ++i) w.write_u32(u32(ids[i]));
      return;
    }
    default: return;
  }
}

void write_image_resources_section(Writer& w, const std::optional<PsdImageResources>& res) {
  const std::size_t length_at = w.offset();
  w.write_u32(0);
  if (!res) return;
  const std::size_t start = w.offset();
  for (std::uint16_t id : image_resource_write_order()) {
    const std::size_t n = res->block_count(id);
    for (std::size_t i = 0; i < n; ++i) {
      w.write_latin1_chars("8BIM");
      w.write_u16(id);
      w.write_u16(0);
      const std::size_t size_at = w.offset();
      w.write_u32(0);
      const std::size_t data_start = w.offset();
      write_image_resource(w, id, *res, i);
      const std::size_t size = w.offset() - data_start;
      if (size % 2) w.write_u8(0);
      w.put_u32_at(size_at, static_cast<std::uint32_t>(size));
    }
  }
  w.put_u32_at(length_at, static_cast<std::uint32_t>(w.offset() - start));
}

}  // namespace orvo::psd
