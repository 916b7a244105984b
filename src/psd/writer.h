#pragma once
// The growable big-endian output buffer of the codec's writing side and its
// write primitives.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "psd/color.h"
#include "psd/error.h"

namespace orvo::psd {

class Writer {
 public:
  Writer();

  std::size_t offset() const { return offset_; }
  std::size_t capacity() const { return buffer_.size(); }
  // The bytes written so far.
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), offset_}; }
  std::vector<std::uint8_t> take();
  // Drops everything written after `offset` (the space reads as zeros again).
  void truncate(std::size_t offset);

  void write_u8(std::uint8_t v);
  void write_u16(std::uint16_t v);
  void write_i16(std::int16_t v);
  void write_u32(std::uint32_t v);
  void write_i32(std::int32_t v);
  void write_u32_le(std::uint32_t v);
  void write_f32(float v);
  void write_f64(double v);
  void write_fixed_16_16(double v);
  void write_fixed_8_24(double v);
  void write_zeros(std::size_t n);
  void write_bytes(std::span<const std::uint8_t> bytes);
  // Exactly four bytes; anything else is refused.
  Status write_signature(std::string_view text);
  Status write_pascal_string(std::string_view text, unsigned pad);
  void write_unicode_string(std::string_view text);
  void write_unicode_string_terminated(std::string_view text);
  void write_utf16_units(std::string_view text);
  void write_utf16le_units(std::string_view text);
  // One byte per character: the low 8 bits of its code point.
  void write_latin1_chars(std::string_view text);
  void write_color(const std::optional<PsdColor>& color);
  Status write_blend_range(std::span<const double> values);

  // Stores a big-endian number at an earlier position without moving the
  // write offset.
  void put_u32_at(std::size_t at, std::uint32_t v);

 private:
  std::uint8_t* grow(std::size_t n);
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
};

// Keys with 8-byte lengths in a PSB file.
bool is_long_length_key(std::string_view key);

}  // namespace orvo::psd
