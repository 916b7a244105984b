#include "engine/export/overlay.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base64.h"
#include "engine/export/png_codec.h"
#include "engine/export/resample.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::export_::overlay {

std::expected<OverlayImage, std::string> decode_png_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (url.size() <= 21 || !url.starts_with(kPrefix)) {
    return std::unexpected(std::string("invalid overlay data url: expected PNG base64"));
  }
  const std::string_view text = url.substr(kPrefix.size());
  if (text.size() > 1'600'000'001) {
    return std::unexpected(std::string("overlay decode: encoded input exceeds decode budget"));
  }
  auto bytes = core::base64_decode(text);
  if (!bytes) return std::unexpected(fmt::format("overlay decode: {}", core::describe(bytes.error())));
  auto image = decode_png_rgba8(*bytes, PngDecodeLimits{});
  if (!image) return std::unexpected(fmt::format("overlay decode: {}", image.error()));
  if (auto len = limits::checked_image_byte_len(image->width, image->height, 4); !len) {
    return std::unexpected(fmt::format("overlay decode: {}", len.error()));
  }
  return std::move(*image);
}

std::expected<void, std::string> composite_overlay(std::span<std::uint16_t> target,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const OverlayImage& overlay) {
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (target.size() != pixels * 4) return std::unexpected(std::string("overlay RGBA16 buffer shape"));
  if (pixels == 0) return {};
  std::vector<std::uint8_t> resized;
  std::span<const std::uint8_t> over = overlay.samples;
  if (overlay.width != width || overlay.height != height) {
    if (overlay.width == 0 || overlay.height == 0 ||
        overlay.samples.size() < std::size_t(overlay.width) * overlay.height * 4) {
      return std::unexpected(std::string("overlay RGBA8 buffer shape"));
    }
    resized = resample_rgba8(overlay.samples, overlay.width, overlay.height, width, height,
                             ResampleFilter::CatmullRom);
    over = resized;
  } else if (overlay.samples.size() < pixels * 4) {
    return std::unexpected(std::string("overlay RGBA8 buffer shape"));
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* o = over.data() + i * 4;
    if (o[3] == 0) continue;
    std::uint16_t* t = target.data() + i * 4;
    const std::uint64_t ao = 257u * o[3];
    const std::uint64_t ab = t[3];
    const std::uint64_t f = (65535 - ao) * ab;
    const std::uint64_t aout = ao + (f + 32767) / 65535;
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t co = 257u * o[c];
      const std::uint64_t v = (co * ao + (f * t[c] + 32767) / 65535 + aout / 2) / aout;
      t[c] = static_cast<std::uint16_t>(std::min<std::uint64_t>(65535, v));
    }
    t[3] = static_cast<std::uint16_t>(aout);
  }
  return {};
}

}  // namespace orvo::engine::export_::overlay
