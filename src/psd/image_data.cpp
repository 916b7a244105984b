#include "psd/image_data.h"

#include <bit>
#include <cstring>

namespace orvo::psd {

void gather_channel_into(const RgbaImage& image, unsigned offset, std::vector<std::uint8_t>& out) {
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  out.resize(n);
  const std::uint8_t* src = image.data.data() + offset;
  for (std::size_t i = 0; i < n; ++i) out[i] = src[i * 4];
}

std::vector<std::uint8_t> gather_channel(const RgbaImage& image, unsigned offset) {
  std::vector<std::uint8_t> out;
  gather_channel_into(image, offset, out);
  return out;
}

std::optional<std::vector<std::uint8_t>> samples_to_depth(std::span<const std::uint8_t> samples,
                                                          unsigned depth) {
  std::vector<std::uint8_t> out;
  switch (depth) {
    case 8:
      out.assign(samples.begin(), samples.end());
      return out;
    case 16:
      out.reserve(samples.size() * 2);
      for (std::uint8_t v : samples) {
        out.push_back(v);
        out.push_back(v);
      }
      return out;
    case 32:
      out.reserve(samples.size() * 4);
      for (std::uint8_t v : samples) {
        const float f = static_cast<float>(v) / 255.0f;
        const auto bits = std::bit_cast<std::uint32_t>(f);
        out.push_back(static_cast<std::uint8_t>(bits >> 24));
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
        out.push_back(static_cast<std::uint8_t>(bits));
      }
      return out;
    default:
      return std::nullopt;
  }
}

void bitmap_to_rgba(std::span<const std::uint8_t> bits, std::span<std::uint8_t> out, std::uint32_t width,
                    std::uint32_t height) {
  if (width == 0) return;
  std::size_t in = 0;
  std::size_t o = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t x = 0;
    while (x < width) {
      const std::uint8_t byte = in < bits.size() ? bits[in] : 0;
      ++in;
      for (int bit = 7; bit >= 0 && x < width; --bit, ++x) {
        if (o + 4 > out.size()) return;
        const std::uint8_t v = ((byte >> bit) & 1) ? 0 : 255;
        out[o] = v;
        out[o + 1] = v;
        out[o + 2] = v;
        out[o + 3] = 255;
        o += 4;
      }
    }
  }
}

}  // namespace orvo::psd
