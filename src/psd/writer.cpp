#include "psd/writer.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/numeric.h"
#include "psd/additional_info.h"
#include "psd/text.h"

namespace orvo::psd {

Writer::Writer() : buffer_(4096, 0) {}

std::vector<std::uint8_t> Writer::take() {
  std::vector<std::uint8_t> out(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
  return out;
}

void Writer::truncate(std::size_t offset) {
  if (offset >= offset_) return;
  std::memset(buffer_.data() + offset, 0, offset_ - offset);
  offset_ = offset;
}

std::uint8_t* Writer::grow(std::size_t n) {
  const std::size_t end = offset_ + n;
  if (end > buffer_.size()) {
    std::size_t len = buffer_.size();
    while (len < end) len *= 2;
    buffer_.resize(len, 0);
  }
  std::uint8_t* p = buffer_.data() + offset_;
  offset_ = end;
  return p;
}

void Writer::write_u8(std::uint8_t v) { *grow(1) = v; }

void Writer::write_u16(std::uint16_t v) {
  std::uint8_t* p = grow(2);
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void Writer::write_i16(std::int16_t v) { write_u16(static_cast<std::uint16_t>(v)); }

void Writer::write_u32(std::uint32_t v) {
  std::uint8_t* p = grow(4);
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void Writer::write_i32(std::int32_t v) { write_u32(static_cast<std::uint32_t>(v)); }

void Writer::write_u32_le(std::uint32_t v) {
  std::uint8_t* p = grow(4);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void Writer::write_f32(float v) { write_u32(std::bit_cast<std::uint32_t>(v)); }

void Writer::write_f64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  write_u32(static_cast<std::uint32_t>(bits >> 32));
  write_u32(static_cast<std::uint32_t>(bits));
}

void Writer::write_fixed_16_16(double v) { write_i32(core::saturating_cast<std::int32_t>(v * 65536.0)); }
void Writer::write_fixed_8_24(double v) { write_i32(core::saturating_cast<std::int32_t>(v * 16777216.0)); }

void Writer::write_zeros(std::size_t n) { grow(n); }

void Writer::write_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(grow(bytes.size()), bytes.data(), bytes.size());
}

Status Writer::write_signature(std::string_view text) {
  if (text.size() != 4) return fail_strict("Invalid signature: '" + std::string(text) + "'");
  write_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), 4));
  return {};
}

Status Writer::write_pascal_string(std::string_view text, unsigned pad) {
  const auto cps = code_points(text);
  if (cps.size() >= 256) return fail_strict("String too long");
  write_u8(static_cast<std::uint8_t>(cps.size()));
  for (char32_t c : cps) write_u8(c < 128 ? static_cast<std::uint8_t>(c) : std::uint8_t{'?'});
  if (pad > 1) {
    const std::size_t used = 1 + cps.size();
    write_zeros((pad - used % pad) % pad);
  }
  return {};
}

void Writer::write_utf16_units(std::string_view text) {
  for (std::uint16_t u : utf8_to_utf16(text)) write_u16(u);
}

void Writer::write_utf16le_units(std::string_view text) {
  for (std::uint16_t u : utf8_to_utf16(text)) {
    write_u8(static_cast<std::uint8_t>(u));
    write_u8(static_cast<std::uint8_t>(u >> 8));
  }
}

void Writer::write_unicode_string(std::string_view text) {
  const auto units = utf8_to_utf16(text);
  write_u32(static_cast<std::uint32_t>(units.size()));
  for (std::uint16_t u : units) write_u16(u);
}

void Writer::write_unicode_string_terminated(std::string_view text) {
  const auto units = utf8_to_utf16(text);
  write_u32(static_cast<std::uint32_t>(units.size() + 1));
  for (std::uint16_t u : units) write_u16(u);
  write_u16(0);
}

void Writer::write_latin1_chars(std::string_view text) {
  for (char32_t c : code_points(text)) write_u8(static_cast<std::uint8_t>(c & 0xFF));
}

namespace {
std::uint16_t u16r(double v) { return core::saturating_round<std::uint16_t>(v); }
std::int16_t s16r(double v) { return core::saturating_round<std::int16_t>(v); }
}  // namespace

void Writer::write_color(const std::optional<PsdColor>& color) {
  std::uint16_t space = 0;
  std::uint16_t c[4] = {0, 0, 0, 0};
  if (color) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ColorRgb> || std::is_same_v<T, ColorRgba>) {
            c[0] = u16r(v.r * 257.0);
            c[1] = u16r(v.g * 257.0);
            c[2] = u16r(v.b * 257.0);
          } else if constexpr (std::is_same_v<T, ColorFloatRgb>) {
            c[0] = u16r(v.r * 255.0 * 257.0);
            c[1] = u16r(v.g * 255.0 * 257.0);
            c[2] = u16r(v.b * 255.0 * 257.0);
          } else if constexpr (std::is_same_v<T, ColorHsb>) {
            space = 1;
            c[0] = u16r(v.h * 65535.0);
            c[1] = u16r(v.s * 65535.0);
            c[2] = u16r(v.b * 65535.0);
          } else if constexpr (std::is_same_v<T, ColorCmyk>) {
            space = 2;
            c[0] = u16r(v.c * 257.0);
            c[1] = u16r(v.m * 257.0);
            c[2] = u16r(v.y * 257.0);
            c[3] = u16r(v.k * 257.0);
          } else if constexpr (std::is_same_v<T, ColorLab>) {
            space = 7;
            auto ab = [](double x) { return x < 0 ? x * 12800.0 : x * 12700.0; };
            c[0] = static_cast<std::uint16_t>(s16r(v.l * 10000.0));
            c[1] = static_cast<std::uint16_t>(s16r(ab(v.a)));
            c[2] = static_cast<std::uint16_t>(s16r(ab(v.b)));
          } else {
            space = 8;
            c[0] = u16r(v.k * 10000.0 / 255.0);
          }
        },
        *color);
  }
  write_u16(space);
  for (std::uint16_t v : c) write_u16(v);
}

Status Writer::write_blend_range(std::span<const double> values) {
  if (values.size() < 4) return fail_strict("Invalid blending range");
  for (int i = 0; i < 4; ++i) {
    double v = values[static_cast<std::size_t>(i)];
    write_u8(core::saturating_cast<std::uint8_t>(v));
  }
  return {};
}

void Writer::put_u32_at(std::size_t at, std::uint32_t v) {
  buffer_[at] = static_cast<std::uint8_t>(v >> 24);
  buffer_[at + 1] = static_cast<std::uint8_t>(v >> 16);
  buffer_[at + 2] = static_cast<std::uint8_t>(v >> 8);
  buffer_[at + 3] = static_cast<std::uint8_t>(v);
}

bool is_long_length_key(std::string_view key) { return is_large_key(key); }

}  // namespace orvo::psd
