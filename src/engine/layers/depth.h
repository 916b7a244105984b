#pragma once
// Sample depths of layer pixels and the rules for reading, writing and
// converting samples.
//
// Every raster the engine keeps for a layer, a tile, a pyramid level or a tool
// window is a plain byte buffer of interleaved RGBA pixels, rows back to back,
// at one of three depths. The depth is never stored beside the buffer: it
// follows from the byte length and the pixel count (4, 8 or 16 bytes a pixel,
// tested in that order).
//
//   U8   0..255 for 0..1, sRGB-encoded colour
//   U16  0..65535 for 0..1, little-endian, sRGB-encoded colour
//   F32  little-endian binary32, linear-light colour, not clamped
//
// Alpha is straight coverage at every depth and never passes a transfer curve.
// Compositing works on display-encoded values: F32 colour is sRGB-encoded with
// its sign kept before it is blended (`load_rgba_pixel`).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error/engine_error.h"

namespace orvo::engine::layers {

enum class SampleDepth : std::uint8_t { U8 = 0, U16 = 1, F32 = 2 };

constexpr std::size_t bytes_per_sample(SampleDepth d) {
  return d == SampleDepth::U8 ? 1 : (d == SampleDepth::U16 ? 2 : 4);
}
constexpr std::size_t bytes_per_pixel(SampleDepth d) { return 4 * bytes_per_sample(d); }
// "U8", "U16", "F32": the names diagnostics print.
std::string_view sample_depth_name(SampleDepth d);
// "RGBA8", "RGBA16", "RGBA32f": the names messages print.
std::string_view sample_depth_message_name(SampleDepth d);
// The text form of records that store a depth: "u8", "u16", "f32".
std::string_view sample_depth_record_text(SampleDepth d);
// Reads that text form; anything else is "Unsupported retouch source depth".
std::expected<SampleDepth, std::string> sample_depth_from_record_text(std::string_view text);

// The depth of an RGBA buffer of `length` bytes and width x height pixels, or
// nothing (an empty image has no depth, whatever its length).
std::optional<SampleDepth> depth_from_length(std::uint64_t length, std::uint32_t width, std::uint32_t height);
// The same, failing with InvalidParameter "<label> length differs from
// RGBA8/RGBA16/RGBA32f size".
std::expected<SampleDepth, EngineError> rgba_depth_from_length(std::uint64_t length, std::uint32_t width,
                                                               std::uint32_t height, std::string_view label);

// The sRGB transfer curve in binary32, and its sign-keeping forms.
inline float srgb_encode(float x) {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}
inline float srgb_decode(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
inline float srgb_encode_signed(float x) {
  const float m = srgb_encode(std::fabs(x));
  return std::signbit(x) ? -m : m;
}
inline float srgb_decode_signed(float v) {
  const float m = srgb_decode(std::fabs(v));
  return std::signbit(v) ? -m : m;
}

// Integer samples (U8, U16 only). Sample i starts at byte i x bytes-a-sample.
inline std::uint32_t read_integer_sample(const std::byte* bytes, SampleDepth d, std::size_t i) {
  if (d == SampleDepth::U8) return static_cast<std::uint32_t>(bytes[i]);
  return static_cast<std::uint32_t>(bytes[2 * i]) | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
}
// U8 stores min(v, 255); U16 stores the low 16 bits of v.
inline void write_integer_sample(std::byte* bytes, SampleDepth d, std::size_t i, std::uint32_t v) {
  if (d == SampleDepth::U8) {
    bytes[i] = static_cast<std::byte>(v < 255 ? v : 255);
  } else {
    bytes[2 * i] = static_cast<std::byte>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<std::byte>((v >> 8) & 0xFF);
  }
}
inline float read_f32_sample(const std::byte* bytes, std::size_t i) {
  float f;
  std::memcpy(&f, bytes + 4 * i, 4);
  return f;
}
inline void write_f32_sample(std::byte* bytes, std::size_t i, float f) { std::memcpy(bytes + 4 * i, &f, 4); }

// One sample as a normalised float: U8 / 255, U16 / 65535, F32 as stored.
// Bounds-tested: an index outside the buffer gives nothing.
std::optional<float> sample_channel_value(SampleDepth d, std::span<const std::byte> bytes, std::size_t index);
// The same without the bounds test, for kernels whose indices come from a
// checked size.
inline float sample_value_unchecked(SampleDepth d, const std::byte* bytes, std::size_t index) {
  switch (d) {
    case SampleDepth::U8: return static_cast<float>(read_integer_sample(bytes, d, index)) / 255.0f;
    case SampleDepth::U16: return static_cast<float>(read_integer_sample(bytes, d, index)) / 65535.0f;
    case SampleDepth::F32: break;
  }
  return read_f32_sample(bytes, index);
}

// One pixel in the compositing space: normalised, F32 colour sign-keeping
// sRGB-encoded (not clamped), alpha as stored.
std::array<float, 4> load_rgba_pixel(SampleDepth d, const std::byte* bytes, std::size_t pixel);

// Normalised write: F32 stores x; U8/U16 store round(clamp(x, 0, 1) x M),
// halves away from zero, a NaN storing 0.
void write_float_sample(SampleDepth d, std::byte* bytes, std::size_t index, float x);

// The 8-bit display value of sample `index` (alpha when index mod 4 is 3).
std::uint8_t sample_to_u8(SampleDepth d, const std::byte* bytes, std::size_t index);

// Sample `index` scaled by an 8-bit coverage c, written back in place.
void scale_sample_by_coverage(SampleDepth d, std::byte* bytes, std::size_t index, std::uint8_t coverage);

// The 8 x 8 Bayer index matrix, [row][column].
extern const std::array<std::array<std::uint8_t, 8>, 8> kBayer8;
// The ordered-dither offset of a pixel at (x, y), in 8-bit steps (-0.5..0.5).
inline float bayer_offset(std::uint32_t x, std::uint32_t y) {
  return (static_cast<float>(kBayer8[y % 8][x % 8]) + 0.5f) / 64.0f - 0.5f;
}

// Converts a whole buffer between depths (same pixel count and order). Equal
// depths copy; U8 -> U16 is v x 257; U16 -> U8 is (v x 255 + 32767) div 65535,
// or with `dither` the ordered dither of the colour channels; conversions
// involving F32 clamp, curve and round. `width` (0 counts as 1) places the
// dither pattern. A trailing partial sample or pixel is dropped. Never fails.
std::vector<std::byte> convert_samples(std::span<const std::byte> samples, SampleDepth from, SampleDepth to,
                                       std::uint32_t width, bool dither);
// The dithered 16 -> 8 bit narrowing, with the pattern shifted by (x0, y0).
std::vector<std::byte> dither_u16_to_u8(std::span<const std::byte> samples, std::uint32_t width,
                                        std::uint32_t x0, std::uint32_t y0);

}  // namespace orvo::engine::layers
