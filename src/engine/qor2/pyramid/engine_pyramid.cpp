#include "engine/qor2/pyramid/engine_pyramid.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/layers/source_asset.h"
#include "engine/limits/image_size.h"
#include "engine/qor2/pyramid/image_reader.h"

namespace orvo::engine::qor2 {

static_assert(std::endian::native == std::endian::little, "16-bit samples are read in place as little-endian");

namespace {

std::unexpected<RenderFailure> failure(RenderFailureKind kind, std::string_view text = {}) {
  return std::unexpected(RenderFailure::of(kind, text));
}

// Output rows per parallel band of the reduction.
constexpr std::uint32_t kReduceBand = 32;

// One level from the one above it. Sums: alpha x colour is at most
// 65535 x 65535 per pixel and a box has at most four pixels, so every sum is
// below 2^34 and fits 64 bits exactly (for 8-bit samples below 2^18).
template <class Sample>
void reduce(const Sample* src, std::uint32_t w, std::uint32_t h, Sample* dst, std::uint32_t ow, std::uint32_t oh) {
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, (oh + kReduceBand - 1) / kReduceBand, 1),
      [&](const tbb::blocked_range<std::uint32_t>& bands) {
        for (std::uint32_t band = bands.begin(); band != bands.end(); ++band) {
          const std::uint32_t y_end = std::min(oh, (band + 1) * kReduceBand);
          for (std::uint32_t y = band * kReduceBand; y < y_end; ++y) {
            const std::uint32_t y0 = 2 * y, y1 = std::min(2 * y + 2, h);
            Sample* out = dst + static_cast<std::size_t>(y) * ow * 4;
            for (std::uint32_t x = 0; x < ow; ++x) {
              const std::uint32_t x0 = 2 * x, x1 = std::min(2 * x + 2, w);
              std::uint64_t a = 0, s[3] = {0, 0, 0};
              std::uint64_t n = 0;
              for (std::uint32_t sy = y0; sy < y1; ++sy) {
                const Sample* row = src + static_cast<std::size_t>(sy) * w * 4;
                for (std::uint32_t sx = x0; sx < x1; ++sx) {
                  const Sample* p = row + static_cast<std::size_t>(sx) * 4;
                  const std::uint64_t alpha = p[3];
                  a += alpha;
                  s[0] += alpha * p[0];
                  s[1] += alpha * p[1];
                  s[2] += alpha * p[2];
                  ++n;
                }
              }
              Sample* o = out + static_cast<std::size_t>(x) * 4;
              for (int c = 0; c < 3; ++c) o[c] = static_cast<Sample>(a > 0 ? (s[c] + a / 2) / a : 0);
              o[3] = static_cast<Sample>((a + n / 2) / n);
            }
          }
        }
      });
}

}  // namespace

std::optional<LodLevel> EnginePyramid::level(std::size_t i) const {
  if (i >= lod.size()) return std::nullopt;
  return lod[i];
}

std::vector<std::uint32_t> EnginePyramid::histogram(std::uint32_t step) const {
  if (step == 0) step = 1;
  std::vector<std::uint32_t> bins(768, 0);
  const auto* base = levels.front().pixels->data();
  for (std::uint64_t y = 0; y < height; y += step) {
    for (std::uint64_t x = 0; x < width; x += step) {
      const std::size_t p = static_cast<std::size_t>(y * width + x) * 4;
      for (std::size_t c = 0; c < 3; ++c) {
        std::uint32_t bin;
        if (depth == layers::SampleDepth::U8) {
          bin = static_cast<std::uint32_t>(base[p + c]);
        } else {
          bin = (layers::read_integer_sample(base, depth, p + c) + 128) / 257;
        }
        ++bins[c * 256 + bin];
      }
    }
  }
  return bins;
}

std::expected<PyramidTile, RenderFailure> EnginePyramid::read_tile(const TileRequest& request) const {
  if (request.source_id != id) return failure(RenderFailureKind::IdentityMismatch);
  if (request.level >= lod.size()) return failure(RenderFailureKind::TileDecodeFailed);
  const LodLevel& l = lod[request.level];
  if (request.x >= l.tiles_across || request.y >= l.tiles_down) return failure(RenderFailureKind::TileDecodeFailed);
  const LevelImage& img = levels[request.level];
  const std::size_t bpp = layers::bytes_per_pixel(depth);
  const std::uint64_t x0 = static_cast<std::uint64_t>(request.x) * tile_size;
  const std::uint64_t y0 = static_cast<std::uint64_t>(request.y) * tile_size;
  const auto tw = static_cast<std::uint32_t>(std::min<std::uint64_t>(tile_size, img.width - x0));
  const auto th = static_cast<std::uint32_t>(std::min<std::uint64_t>(tile_size, img.height - y0));
  auto pixels = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(tw) * th * bpp);
  for (std::uint32_t r = 0; r < th; ++r) {
    std::memcpy(pixels->data() + static_cast<std::size_t>(r) * tw * bpp,
                img.pixels->data() + ((y0 + r) * img.width + x0) * bpp, static_cast<std::size_t>(tw) * bpp);
  }
  return PyramidTile{std::move(pixels), request.level, request.x, request.y, tw, th};
}

std::expected<SharedPyramid, RenderFailure> build_engine_pyramid(SharedBytes pixels, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t tile_size) {
  if (tile_size == 0) return failure(RenderFailureKind::InvalidPlan, "source_tile_size");
  std::uint32_t n = 1;
  if (width > tile_size || height > tile_size) {
    std::uint64_t w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
    do {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      ++n;
    } while (w > tile_size || h > tile_size);
  }
  if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) + tile_size > 0xFFFFFFFFull ||
      static_cast<std::uint64_t>(height) + tile_size > 0xFFFFFFFFull || n > kMaxPyramidLevels || !pixels) {
    return failure(RenderFailureKind::TileDecodeFailed);
  }
  const auto depth = layers::depth_from_length(pixels->size(), width, height);
  if (!depth || *depth == layers::SampleDepth::F32) return failure(RenderFailureKind::TileDecodeFailed);

  auto pyramid = std::make_shared<EnginePyramid>();
  pyramid->width = width;
  pyramid->height = height;
  pyramid->tile_size = tile_size;
  pyramid->depth = *depth;
  pyramid->levels.push_back({std::move(pixels), width, height});
  const std::size_t bpp = layers::bytes_per_pixel(*depth);
  for (std::uint32_t k = 1; k < n; ++k) {
    const LevelImage& above = pyramid->levels.back();
    const std::uint32_t ow = std::max<std::uint32_t>(1, (above.width + 1) / 2);
    const std::uint32_t oh = std::max<std::uint32_t>(1, (above.height + 1) / 2);
    auto out = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(ow) * oh * bpp);
    if (*depth == layers::SampleDepth::U8) {
      reduce(reinterpret_cast<const std::uint8_t*>(above.pixels->data()), above.width, above.height,
             reinterpret_cast<std::uint8_t*>(out->data()), ow, oh);
    } else {
      reduce(reinterpret_cast<const std::uint16_t*>(above.pixels->data()), above.width, above.height,
             reinterpret_cast<std::uint16_t*>(out->data()), ow, oh);
    }
    pyramid->levels.push_back({std::move(out), ow, oh});
  }
  pyramid->lod = native::build_lod_levels(width, height, tile_size, n);
  pyramid->id = layers::next_source_asset_id();
  return SharedPyramid(std::move(pyramid));
}

std::expected<SharedPyramid, RenderFailure> build_engine_pyramid_rgba16(std::span<const std::uint16_t> samples,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t tile_size) {
  if (samples.size() != static_cast<std::uint64_t>(width) * height * 4) {
    return failure(RenderFailureKind::TileDecodeFailed);
  }
  auto bytes = std::make_shared<std::vector<std::byte>>(samples.size() * 2);
  std::memcpy(bytes->data(), samples.data(), bytes->size());
  return build_engine_pyramid(std::move(bytes), width, height, tile_size);
}

std::expected<SharedPyramid, RenderFailure> build_engine_pyramid_from_path(std::string_view path,
                                                                           std::uint32_t tile_size) {
  if (tile_size < 128 || tile_size > 2048) return failure(RenderFailureKind::InvalidPlan, "source_tile_size");
  if (path.empty() || path.find('\0') != std::string_view::npos) return failure(RenderFailureKind::SourceMissing);
  ImageSize size;
  bool wide = false;
  {
    auto reader = open_image_reader(path);
    if (!reader) return std::unexpected(reader.error());
    auto s = read_image_size(*reader);
    if (!s) return failure(RenderFailureKind::TileDecodeFailed);
    if (!limits::checked_image_byte_len(s->width, s->height, 4)) return failure(RenderFailureKind::TileDecodeFailed);
    size = *s;
    wide = has_wide_samples(*reader);
  }
  auto reader = open_image_reader(path);
  if (!reader) return std::unexpected(reader.error());
  // Wide samples stay 16-bit up to 64,000,000 pixels.
  const bool keep_16_bit = wide && static_cast<std::uint64_t>(size.width) * size.height <= 64'000'000;
  auto decoded = decode_image(*reader, DecodeLimits{}, keep_16_bit);
  if (!decoded) return failure(RenderFailureKind::TileDecodeFailed);
  if (decoded->width != size.width || decoded->height != size.height) {
    return failure(RenderFailureKind::TileDecodeFailed);
  }
  auto bytes = std::make_shared<const std::vector<std::byte>>(std::move(decoded->pixels));
  return build_engine_pyramid(std::move(bytes), size.width, size.height, tile_size);
}

}  // namespace orvo::engine::qor2
