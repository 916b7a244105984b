#include "engine/layers/depth.h"

#include <algorithm>

#include "core/numeric.h"

namespace orvo::engine::layers {

namespace {

constexpr std::array<std::array<std::uint8_t, 8>, 8> make_bayer() {
  std::array<std::array<std::uint8_t, 8>, 8> m{};
  m[0][0] = 0;
  for (int n = 1; n < 8; n *= 2) {
    // B2n = [[4Bn, 4Bn + 2], [4Bn + 3, 4Bn + 1]]
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const int v = 4 * m[y][x];
        m[y][x] = static_cast<std::uint8_t>(v);
        m[y][x + n] = static_cast<std::uint8_t>(v + 2);
        m[y + n][x] = static_cast<std::uint8_t>(v + 3);
        m[y + n][x + n] = static_cast<std::uint8_t>(v + 1);
      }
    }
  }
  return m;
}

// round(clamp(x, 0, 1) x scale), halves away from zero; NaN gives 0.
inline std::uint32_t quantise(float x, float scale) {
  const float c = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  const auto q = core::saturating_round<std::uint32_t>(c * scale);
  return std::min<std::uint32_t>(q, static_cast<std::uint32_t>(scale));
}

inline float scale_of(SampleDepth d) { return d == SampleDepth::U8 ? 255.0f : 65535.0f; }

}  // namespace

const std::array<std::array<std::uint8_t, 8>, 8> kBayer8 = make_bayer();

std::string_view sample_depth_name(SampleDepth d) {
  switch (d) {
    case SampleDepth::U8: return "U8";
    case SampleDepth::U16: return "U16";
    case SampleDepth::F32: break;
  }
  return "F32";
}

std::string_view sample_depth_message_name(SampleDepth d) {
  switch (d) {
    case SampleDepth::U8: return "RGBA8";
    case SampleDepth::U16: return "RGBA16";
    case SampleDepth::F32: break;
  }
  return "RGBA32f";
}

std::string_view sample_depth_record_text(SampleDepth d) {
  switch (d) {
    case SampleDepth::U8: return "u8";
    case SampleDepth::U16: return "u16";
    case SampleDepth::F32: break;
  }
  return "f32";
}

std::expected<SampleDepth, std::string> sample_depth_from_record_text(std::string_view text) {
  if (text == "u8") return SampleDepth::U8;
  if (text == "u16") return SampleDepth::U16;
  if (text == "f32") return SampleDepth::F32;
  return std::unexpected(std::string("Unsupported retouch source depth"));
}

std::optional<SampleDepth> depth_from_length(std::uint64_t length, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
  if (n == 0) return std::nullopt;
  if (n < (1ull << 62) && length == 4 * n) return SampleDepth::U8;
  if (n < (1ull << 61) && length == 8 * n) return SampleDepth::U16;
  if (n < (1ull << 60) && length == 16 * n) return SampleDepth::F32;
  return std::nullopt;
}

std::expected<SampleDepth, EngineError> rgba_depth_from_length(std::uint64_t length, std::uint32_t width,
                                                               std::uint32_t height, std::string_view label) {
  if (auto d = depth_from_length(length, width, height)) return *d;
  return std::unexpected(
      EngineError::invalid_parameter(std::string(label) + " length differs from RGBA8/RGBA16/RGBA32f size"));
}

std::optional<float> sample_channel_value(SampleDepth d, std::span<const std::byte> bytes, std::size_t index) {
  const std::size_t size = bytes_per_sample(d);
  if (index >= bytes.size() / size) return std::nullopt;
  return sample_value_unchecked(d, bytes.data(), index);
}

std::array<float, 4> load_rgba_pixel(SampleDepth d, const std::byte* bytes, std::size_t pixel) {
  std::array<float, 4> p;
  for (std::size_t c = 0; c < 4; ++c) p[c] = sample_value_unchecked(d, bytes, 4 * pixel + c);
  if (d == SampleDepth::F32) {
    for (std::size_t c = 0; c < 3; ++c) p[c] = srgb_encode_signed(p[c]);
  }
  return p;
}

void write_float_sample(SampleDepth d, std::byte* bytes, std::size_t index, float x) {
  if (d == SampleDepth::F32) {
    write_f32_sample(bytes, index, x);
    return;
  }
  write_integer_sample(bytes, d, index, quantise(x, scale_of(d)));
}

std::uint8_t sample_to_u8(SampleDepth d, const std::byte* bytes, std::size_t index) {
  switch (d) {
    case SampleDepth::U8: return static_cast<std::uint8_t>(bytes[index]);
    case SampleDepth::U16: {
      const std::uint32_t v = read_integer_sample(bytes, d, index);
      return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
    }
    case SampleDepth::F32: break;
  }
  float x = read_f32_sample(bytes, index);
  x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  if (index % 4 != 3) x = srgb_encode(x);
  return static_cast<std::uint8_t>(quantise(x, 255.0f));
}

void scale_sample_by_coverage(SampleDepth d, std::byte* bytes, std::size_t index, std::uint8_t coverage) {
  if (d == SampleDepth::F32) {
    write_f32_sample(bytes, index, read_f32_sample(bytes, index) * static_cast<float>(coverage) / 255.0f);
    return;
  }
  const std::uint32_t v = read_integer_sample(bytes, d, index);
  write_integer_sample(bytes, d, index, (coverage * v + 127) / 255);
}

std::vector<std::byte> dither_u16_to_u8(std::span<const std::byte> samples, std::uint32_t width,
                                        std::uint32_t x0, std::uint32_t y0) {
  const std::size_t w = width == 0 ? 1 : width;
  const std::size_t count = samples.size() / 2;
  std::vector<std::byte> out(count);
  constexpr float kStep = 0.0038910506f;  // 255 / 65535
  // Offsets of one pattern row, repeated along the image row.
  std::array<float, 8> offsets{};
  auto narrow = [&](std::size_t j, float d) {
    const std::uint32_t v = read_integer_sample(samples.data(), SampleDepth::U16, j);
    const float q = std::round(static_cast<float>(v) * kStep + d);
    out[j] = static_cast<std::byte>(std::clamp(core::saturating_cast<int>(q), 0, 255));
  };
  const std::size_t pixels = count / 4;
  for (std::size_t row_start = 0, y = 0; row_start < pixels; row_start += w, ++y) {
    const auto py = static_cast<std::uint32_t>((y0 + y) % 8);
    for (std::uint32_t i = 0; i < 8; ++i) offsets[i] = bayer_offset((x0 + i) % 8, py);
    const std::size_t row_end = std::min(pixels, row_start + w);
    for (std::size_t p = row_start; p < row_end; ++p) {
      const float d = offsets[(p - row_start) % 8];
      narrow(4 * p, d);
      narrow(4 * p + 1, d);
      narrow(4 * p + 2, d);
      narrow(4 * p + 3, 0.0f);
    }
  }
  // A trailing partial pixel: its colour samples take the next pixel's offset.
  for (std::size_t j = pixels * 4; j < count; ++j) {
    const std::size_t x = pixels % w, y = pixels / w;
    narrow(j, j % 4 == 3 ? 0.0f : bayer_offset(static_cast<std::uint32_t>((x0 + x) % 8),
                                               static_cast<std::uint32_t>((y0 + y) % 8)));
  }
  return out;
}

std::vector<std::byte> convert_samples(std::span<const std::byte> samples, SampleDepth from, SampleDepth to,
                                       std::uint32_t width, bool dither) {
  if (from == to) return {samples.begin(), samples.end()};
  if (from == SampleDepth::U16 && to == SampleDepth::U8) {
    if (dither) return dither_u16_to_u8(samples, width, 0, 0);
    const std::size_t count = samples.size() / 2;
    std::vector<std::byte> out(count);
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint32_t v = read_integer_sample(samples.data(), SampleDepth::U16, j);
      out[j] = static_cast<std::byte>((v * 255 + 32767) / 65535);
    }
    return out;
  }
  if (from == SampleDepth::U8 && to == SampleDepth::U16) {
    std::vector<std::byte> out(samples.size() * 2);
    for (std::size_t j = 0; j < samples.size(); ++j) {
      write_integer_sample(out.data(), SampleDepth::U16, j, static_cast<std::uint32_t>(samples[j]) * 257);
    }
    return out;
  }
  // Every pair with F32 on one side, pixel by pixel.
  const std::size_t pixels = samples.size() / bytes_per_pixel(from);
  std::vector<std::byte> out(pixels * bytes_per_pixel(to));
  const std::uint64_t w = width == 0 ? 1 : width;
  const bool dithered = dither && to == SampleDepth::U8;
  for (std::size_t p = 0; p < pixels; ++p) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t i = 4 * p + c;
      float v = sample_value_unchecked(from, samples.data(), i);
      if (to == SampleDepth::F32) {
        write_f32_sample(out.data(), i, c == 3 ? v : srgb_decode_signed(v));
        continue;
      }
      if (c != 3) {
        v = srgb_encode(v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v));
        if (dithered) {
          v = v + bayer_offset(static_cast<std::uint32_t>(p % w % 8), static_cast<std::uint32_t>(p / w % 8)) / 255.0f;
        }
      }
      write_integer_sample(out.data(), to, i, quantise(v, scale_of(to)));
    }
  }
  return out;
}

}  // namespace orvo::engine::layers
