#include "psd/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "psd/image_resources.h"
#include "psd/text.h"

namespace orvo::psd {

std::vector<std::uint8_t> ByteView::to_vector() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0);
  if (!real.empty()) std::memcpy(out.data(), real.data(), real.size());
  return out;
}

namespace {
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

Reader::Reader(std::span<const std::uint8_t> data, const PsdReadOptions& options) : data_(data), options_(options) {}

Reader Reader::child(std::span<const std::uint8_t> data) {
  Reader r(data, PsdReadOptions{});
  r.options_.memory_limit = 2147483648ull;
  return r;
}

#define ORVO_PSD_FIXED(n)                                                 \
  if (remaining() < (n)) return fail(PsdCodecError::unexpected_end_of_buffer()); \
  const std::uint8_t* p = data_.data() + pos_;                            \
  pos_ += (n);

Result<std::uint8_t> Reader::read_u8() {
  ORVO_PSD_FIXED(1)
  return p[0];
}

Result<std::uint16_t> Reader::read_u16() {
  ORVO_PSD_FIXED(2)
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

Result<std::int16_t> Reader::read_i16() {
  auto v = read_u16();
  if (!v) return fail(v.error());
  return static_cast<std::int16_t>(*v);
}

Result<std::uint32_t> Reader::read_u32() {
  ORVO_PSD_FIXED(4)
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

Result<std::int32_t> Reader::read_i32() {
  auto v = read_u32();
  if (!v) return fail(v.error());
  return static_cast<std::int32_t>(*v);
}

Result<std::uint32_t> Reader::read_u32_le() {
  ORVO_PSD_FIXED(4)
  return (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}

Result<float> Reader::read_f32() {
  auto v = read_u32();
  if (!v) return fail(v.error());
  return std::bit_cast<float>(*v);
}

Result<double> Reader::read_f64() {
  ORVO_PSD_FIXED(8)
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return std::bit_cast<double>(v);
}

Result<std::uint32_t> Reader::read_key() {
  ORVO_PSD_FIXED(4)
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

#undef ORVO_PSD_FIXED

Result<ByteView> Reader::view_bytes(std::uint64_t n) {
  const std::uint64_t p = pos_;
  pos_ = add_sat(p, n);
  if (p <= data_.size() && n <= data_.size() - p) {
    return ByteView{data_.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(n)), n};
  }
  if (options_.strict) return fail_strict("Reading bytes exceeding buffer length");
  if (n > kMaxTolerantRead) return fail(PsdCodecError::reading_past_end_of_file());
  std::span<const std::uint8_t> real;
  if (p < data_.size()) real = data_.subspan(static_cast<std::size_t>(p));
  return ByteView{real, n};
}

Result<std::vector<std::uint8_t>> Reader::read_bytes(std::uint64_t n) {
  auto v = view_bytes(n);
  if (!v) return fail(v.error());
  return v->to_vector();
}

void Reader::skip(std::uint64_t n) { pos_ = add_sat(pos_, n); }

Result<std::string> Reader::read_ascii_string(std::uint64_t n) {
  auto v = view_bytes(n);
  if (!v) return fail(v.error());
  std::string out = latin1_to_utf8(v->real);
  out.append(static_cast<std::size_t>(v->size - v->real.size()), '\0');
  return out;
}

Result<std::string> Reader::read_signature() { return read_ascii_string(4); }

Result<std::string> Reader::read_8bim_key() {
  const std::uint64_t at = position();
  auto sig = read_signature();
  if (!sig) return fail(sig.error());
  if (*sig != "8BIM") return fail(PsdCodecError::invalid_signature(*sig, at));
  return read_signature();
}

Result<std::string> Reader::read_ascii_chars(std::uint64_t n) {
  if (n == 0) return std::string();
  if (remaining() < n) {
    pos_ = std::max<std::uint64_t>(pos_, data_.size());
    return fail(PsdCodecError::unexpected_end_of_buffer());
  }
  auto s = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
  pos_ += n;
  return latin1_to_utf8(s);
}

Result<std::string> Reader::read_pascal_string(unsigned unit) {
  auto len = read_u8();
  if (!len) return fail(len.error());
  auto text = read_ascii_string(*len);
  if (!text) return fail(text.error());
  if (unit > 1) {
    const unsigned used = 1 + *len;
    skip((unit - used % unit) % unit);
  }
  return text;
}

namespace {
template <bool kLittle>
Result<std::string> read_units(Reader& r, std::span<const std::uint8_t> data, std::uint64_t count) {
  if (count == 0) return std::string();
  const std::uint64_t have = r.remaining() / 2;
  if (have < count) {
    r.skip(have * 2);
    return fail(PsdCodecError::unexpected_end_of_buffer());
  }
  std::vector<std::uint16_t> units(static_cast<std::size_t>(count));
  const std::uint8_t* p = data.data() + r.position();
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = kLittle ? static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8))
                       : static_cast<std::uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  }
  r.skip(count * 2);
  if (!units.empty() && units.back() == 0) units.pop_back();
  return decode_utf16_lossy(units);
}
}  // namespace

Result<std::string> Reader::read_unicode_string_with_length(std::uint64_t count) {
  return read_units<false>(*this, data_, count);
}

Result<std::string> Reader::read_unicode_string() {
  auto n = read_u32();
  if (!n) return fail(n.error());
  return read_unicode_string_with_length(*n);
}

Result<std::string> Reader::read_unicode_string_le(std::uint64_t count) {
  return read_units<true>(*this, data_, count);
}

Result<PsdColor> Reader::read_color() {
  const std::uint64_t start = pos_;
  auto space = read_u16();
  if (!space) return fail(space.error());
  std::uint64_t need = 0;
  switch (*space) {
    case 0:
    case 1:
    case 7: need = 6; break;
    case 2: need = 8; break;
    case 8: need = 2; break;
    default: return fail_strict("Invalid color space");
  }
  if (remaining() < need) return fail(PsdCodecError::unexpected_end_of_buffer());
  const std::uint8_t* p = data_.data() + pos_;
  auto u = [&](int i) { return static_cast<double>((p[2 * i] << 8) | p[2 * i + 1]); };
  auto s = [&](int i) { return static_cast<double>(static_cast<std::int16_t>((p[2 * i] << 8) | p[2 * i + 1])); };
  PsdColor c;
  switch (*space) {
    case 0: c = ColorRgb{u(0) / 257.0, u(1) / 257.0, u(2) / 257.0}; break;
    case 1: c = ColorHsb{u(0) / 65535.0, u(1) / 65535.0, u(2) / 65535.0}; break;
    case 2: c = ColorCmyk{u(0) / 257.0, u(1) / 257.0, u(2) / 257.0, u(3) / 257.0}; break;
    case 7: {
      auto ab = [](double v) { return v < 0 ? v / 12800.0 : v / 12700.0; };
      c = ColorLab{s(0) / 10000.0, ab(s(1)), ab(s(2))};
      break;
    }
    default: c = ColorGray{u(0) * 255.0 / 10000.0}; break;
  }
  pos_ = start + 10;
  return c;
}

Status Reader::strict_violation(std::string message) const {
  if (options_.strict) return fail_strict(std::move(message));
  return {};
}

Result<std::string> Reader::find_signature(const std::function<bool(std::string_view)>& test) {
  const std::uint64_t start = pos_;
  static constexpr int kOffsets[] = {0, 1, -1, 2, -2, 3, -3, 4, -4};
  std::string last;
  for (int d : kOffsets) {
    if (d < 0 && start < static_cast<std::uint64_t>(-d)) continue;
    const std::uint64_t at = d < 0 ? start - static_cast<std::uint64_t>(-d) : add_sat(start, static_cast<std::uint64_t>(d));
    if (at > data_.size() || data_.size() - at < 4) continue;
    pos_ = at;
    auto s = read_ascii_string(4);
    if (!s) continue;
    last = *s;
    if (test(last)) return last;
  }
  return fail(PsdCodecError::invalid_signature(last, start));
}

Status Reader::reserve_memory(std::uint64_t n) {
  if (!budget_) return {};
  if (*budget_ < n) return fail(PsdCodecError::exceeded_memory_limit(n, *budget_));
  *budget_ -= n;
  return {};
}

void Reader::release_memory(std::uint64_t n) {
  if (budget_) *budget_ = add_sat(*budget_, n);
}

void Reader::charge_memory(std::uint64_t n) {
  if (budget_) *budget_ = *budget_ > n ? *budget_ - n : 0;
}

Result<std::uint64_t> Reader::read_length(bool eight) {
  if (eight) {
    auto hi = read_u32();
    if (!hi) return fail(hi.error());
    auto lo = read_u32();
    if (!lo) return fail(lo.error());
    if (*hi != 0) return fail(PsdCodecError::size_too_large());
    return *lo;
  }
  auto v = read_u32();
  if (!v) return fail(v.error());
  return *v;
}

Result<std::uint64_t> Reader::section_end(std::uint64_t length) const {
  const std::uint64_t end = add_sat(pos_, length);
  if (end > data_.size()) return fail(PsdCodecError::section_exceeds_file_size());
  return end;
}

Status Reader::finish_section(std::uint64_t end) {
  if (pos_ < end) {
    if (auto s = strict_violation("Unread section data"); !s) return s;
  } else if (pos_ > end) {
    if (auto s = strict_violation("Exceeded section limits"); !s) return s;
  }
  pos_ = end;
  return {};
}

bool is_image_resource_signature(std::string_view s) {
  return s == "8BIM" || s == "MeSa" || s == "AgHg" || s == "PHUT" || s == "DCSR";
}

Result<std::vector<double>> read_blending_range(Reader& r) {
  std::vector<double> out;
  for (int i = 0; i < 4; ++i) {
    auto b = r.read_u8();
    if (!b) return fail(b.error());
    out.push_back(*b);
  }
  return out;
}

Result<PsdBlendMode> read_blend_key(Reader& r) {
  auto key = r.read_8bim_key();
  if (!key) return fail(key.error());
  return blend_mode_from_key(*key).value_or(PsdBlendMode::Normal);
}

Status Reader::read_header(PsdDocument& doc) {
  auto sig = read_signature();
  if (!sig) return fail(sig.error());
  if (*sig != "8BPS") return fail(PsdCodecError::invalid_signature(*sig, 0));
  auto version = read_u16();
  if (!version) return fail(version.error());
  if (*version != 1 && *version != 2) return fail_strict(fmt::format("Invalid PSD file version: {}", *version));
  skip(6);
  auto channels = read_u16();
  if (!channels) return fail(channels.error());
  auto height = read_u32();
  if (!height) return fail(height.error());
  auto width = read_u32();
  if (!width) return fail(width.error());
  auto bits = read_u16();
  if (!bits) return fail(bits.error());
  auto mode = read_u16();
  if (!mode) return fail(mode.error());
  const std::uint32_t limit = *version == 1 ? 30000 : 300000;
  if (*width > limit || *height > limit) return fail_strict(fmt::format("Invalid size: {}x{}", *width, *height));
  if (*channels > 16) return fail_strict(fmt::format("Invalid channel count: {}", *channels));
  if (*bits != 1 && *bits != 8 && *bits != 16 && *bits != 32)
    return fail_strict(fmt::format("Invalid bitsPerChannel: {}", *bits));
  switch (*mode) {
    case 0:
    case 1:
    case 2:
    case 3: break;
    case 4: return fail_strict("Color mode not supported: CMYK");
    case 7: return fail_strict("Color mode not supported: multichannel");
    case 8: return fail_strict("Color mode not supported: duotone");
    case 9: return fail_strict("Color mode not supported: lab");
    default: return fail_strict(fmt::format("Color mode not supported: {}", *mode));
  }
  doc.width = *width;
  doc.height = *height;
  doc.channels = *channels;
  doc.bits_per_channel = *bits;
  doc.color_mode = static_cast<ColorMode>(*mode);
  large_ = *version == 2;
  global_alpha_ = false;
  budget_ = options_.memory_limit;
  return {};
}

Status Reader::read_color_mode_data(PsdDocument& doc) {
  auto length = read_u32();
  if (!length) return fail(length.error());
  if (*length == 0) return {};
  auto end = section_end(*length);
  if (!end) return fail(end.error());
  if (doc.color_mode == ColorMode::Indexed) {
    if (*length != 768) return fail_strict("Invalid color palette size");
    const std::uint8_t* p = data_.data() + pos_;
    std::vector<std::array<double, 3>> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {double(p[i]), double(p[256 + i]), double(p[512 + i])};
    doc.palette = std::move(palette);
    pos_ += 768;
  }
  return finish_section(*end);
}

Status Reader::read_image_resources(PsdDocument& doc) {
  auto length = read_u32();
  if (!length) return fail(length.error());
  if (*length == 0) return {};
  auto end = section_end(*length);
  if (!end) return fail(end.error());
  PsdImageResources resources;
  while (pos_ < *end) {
    auto sig = find_signature(is_image_resource_signature);
    if (!sig) return fail(sig.error());
    auto id = read_u16();
    if (!id) return fail(id.error());
    auto name_len = read_u8();
    if (!name_len) return fail(name_len.error());
    if (*name_len != 0) {
      auto name = read_ascii_string(*name_len);
      if (!name) return fail(name.error());
      if (*name_len % 2 == 0) skip(1);
    } else {
      skip(1);
    }
    auto size = read_u32();
    if (!size) return fail(size.error());
    const std::uint64_t data_start = pos_;
    auto data_end = section_end(*size);
    if (!data_end) return fail(data_end.error());
    if (*id == 1036 && options_.skip_thumbnail) {
      pos_ = *data_end;
    } else {
      // Each resource reader stores its field only once it has read it
      // whole, so a failing resource leaves the record as it was.
      if (auto s = read_image_resource(*this, *id, resources, *size); !s) {
        if (options_.propagate_block_errors) return s;
        pos_ = std::max(pos_, *data_end);
      }
    }
    if (auto s = finish_section(*data_end); !s) return s;
    pos_ = data_start + *size + (*size % 2);
  }
  if (!resources.is_empty()) doc.image_resources = std::move(resources);
  return finish_section(*end);
}

Result<PsdDocument> Reader::read_document() {
  PsdDocument doc;
  if (auto s = read_header(doc); !s) return fail(s.error());
  if (auto s = read_color_mode_data(doc); !s) return fail(s.error());
  if (auto s = read_image_resources(doc); !s) return fail(s.error());
  if (auto s = read_layer_and_mask_info(doc); !s) return fail(s.error());
  const bool has_layers = doc.children && !doc.children->empty();
  if (options_.skip_composite_image_data && (has_layers || options_.skip_layer_image_data)) return doc;
  if (options_.keep_raw_data) {
    std::vector<std::uint8_t> rest;
    if (pos_ < data_.size()) rest.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.end());
    doc.raw_remainder = std::move(rest);
    return doc;
  }
  auto image = read_composite_image(doc);
  if (!image) return fail(image.error());
  if (options_.store_as_image_data) {
    doc.image_data = std::move(*image);
  } else {
    doc.canvas = std::move(*image);
  }
  return doc;
}

Result<PsdDocument> read_psd(std::span<const std::uint8_t> bytes, const PsdReadOptions& options) {
  try {
    Reader r(bytes, options);
    return r.read_document();
  } catch (const std::bad_alloc&) {
    return fail(PsdCodecError::exceeded_memory_limit(0, 0));
  } catch (const std::length_error&) {
    return fail(PsdCodecError::exceeded_memory_limit(0, 0));
  }
}

}  // namespace orvo::psd
