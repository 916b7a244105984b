#pragma once
// Test and benchmark support for the presenter: generated tiles uploaded to
// storage buffers, canvas read-back, and a CPU evaluation of the draw
// shader's formulas for an 8-bit display.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/presenter/presenter.h"
#include "gpu/gpu.h"

namespace orvo::engine::presenter::testing {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// A rendered tile as the renderer hands it over: premultiplied RGBA floats.
struct TileImage {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgba> pixels;
  bool high_precision = false;
  const Rgba& at(std::int64_t x, std::int64_t y) const {
    x = std::clamp<std::int64_t>(x, 0, width - 1);
    y = std::clamp<std::int64_t>(y, 0, height - 1);
    return pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
  }
};

inline TileImage make_image(std::uint32_t w, std::uint32_t h,
                            const std::function<Rgba(std::uint32_t, std::uint32_t)>& f, bool high_precision = false) {
  TileImage img{w, h, std::vector<Rgba>(std::size_t{w} * h), high_precision};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) img.pixels[std::size_t{y} * w + x] = f(x, y);
  return img;
}

inline std::shared_ptr<const TilePixels> upload(gpu::Device& device, const TileImage& image) {
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 16;
  auto buffer = device.create_buffer({"test-tile", bytes, gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
  if (!buffer) return nullptr;
  device.queue().write_buffer(*buffer, 0, std::as_bytes(std::span(image.pixels)));
  auto px = std::make_shared<TilePixels>();
  px->buffer = *buffer;
  px->width = image.width;
  px->height = image.height;
  px->high_precision = image.high_precision;
  return px;
}

// Reads a BGRA8 canvas back as RGBA8 rows (waits for the GPU).
inline std::vector<std::uint8_t> read_canvas(gpu::Device& device, const std::shared_ptr<gpu::Texture>& texture) {
  const std::uint32_t w = texture->size().width, h = texture->size().height;
  const std::uint32_t row = (w * 4 + 255) / 256 * 256;
  auto buffer = device.create_buffer({"test-readback", std::uint64_t{row} * h,
                                      gpu::BufferUsage::CopyDst | gpu::BufferUsage::MapRead});
  if (!buffer) return {};
  auto enc = device.create_command_encoder("test-readback");
  enc->copy_texture_to_buffer({texture}, {*buffer, 0, row, h}, {w, h, 1});
  auto cb = enc->finish();
  if (!cb) return {};
  auto index = device.queue().submit(*cb);
  if (!index) return {};
  bool mapped = false;
  (*buffer)->map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
  (void)device.wait(*index, std::chrono::seconds(30));
  for (int i = 0; i < 1000 && !mapped; ++i) (void)device.poll();
  if (!mapped) return {};
  auto bytes = (*buffer)->get_mapped_range();
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + std::size_t{y} * row + x * 4;
      std::uint8_t* o = &out[(std::size_t{y} * w + x) * 4];
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
      o[3] = p[3];
    }
  }
  (*buffer)->unmap();
  return out;
}

// Reads an RGBA16F canvas back as RGBA floats (waits for the GPU).
inline std::vector<float> read_canvas_f16(gpu::Device& device, const std::shared_ptr<gpu::Texture>& texture) {
  const std::uint32_t w = texture->size().width, h = texture->size().height;
  const std::uint32_t row = (w * 8 + 255) / 256 * 256;
  auto buffer = device.create_buffer({"test-readback-f16", std::uint64_t{row} * h,
                                      gpu::BufferUsage::CopyDst | gpu::BufferUsage::MapRead});
  if (!buffer) return {};
  auto enc = device.create_command_encoder("test-readback-f16");
  enc->copy_texture_to_buffer({texture}, {*buffer, 0, row, h}, {w, h, 1});
  auto cb = enc->finish();
  if (!cb) return {};
  auto index = device.queue().submit(*cb);
  if (!index) return {};
  bool mapped = false;
  (*buffer)->map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
  (void)device.wait(*index, std::chrono::seconds(30));
  for (int i = 0; i < 1000 && !mapped; ++i) (void)device.poll();
  if (!mapped) return {};
  auto bytes = (*buffer)->get_mapped_range();
  std::vector<float> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w * 4; ++x) {
      _Float16 v;
      std::memcpy(&v, bytes.data() + std::size_t{y} * row + x * 2, 2);
      out[std::size_t{y} * w * 4 + x] = static_cast<float>(v);
    }
  }
  (*buffer)->unmap();
  return out;
}

// ---------------------------------------------------------------- CPU evaluation

// One tile of a reference frame: its image (null for a placeholder) and its
// quad in framebuffer pixels.
struct ReferenceTile {
  const TileImage* image = nullptr;
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The texel the quantize step makes of one channel.
inline float quantize_channel(float c, bool eight_bit) {
  if (eight_bit) return std::nearbyint(std::clamp(c, 0.0f, 1.0f) * 255.0f) / 255.0f;
  return static_cast<float>(static_cast<_Float16>(std::max(c, 0.0f)));
}

inline float lanczos_weight(float t, float a) {
  if (std::fabs(t) < 0.00001f) return 1.0f;
  if (std::fabs(t) >= a) return 0.0f;
  const float pt = 3.14159265f * t;
  return a * std::sin(pt) * std::sin(pt / a) / (pt * pt);
}

inline std::uint8_t unorm8(float v) {
  return static_cast<std::uint8_t>(std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The draw shader for an 8-bit display (mode 0), evaluated at every pixel
// centre; later tiles cover earlier ones. Returns RGBA8 rows.
inline std::vector<std::uint8_t> reference_frame(const std::vector<ReferenceTile>& tiles, std::uint32_t width,
                                                 std::uint32_t height, bool dither = true) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  for (std::uint32_t py = 0; py < height; ++py) {
    for (std::uint32_t px = 0; px < width; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      Rgba c{0.08f, 0.08f, 0.08f, 1.0f};
      bool dithered = false;
      for (const auto& t : tiles) {
        if (cx < t.left || cx >= t.right || cy < t.top || cy >= t.bottom) continue;
        const float u = static_cast<float>((cx - t.left) / (t.right - t.left));
        const float v = static_cast<float>((cy - t.top) / (t.bottom - t.top));
        dithered = false;
        if (!t.image) {
          const int cell = static_cast<int>(std::floor(u * 2)) + static_cast<int>(std::floor(v * 2));
          const float g = cell % 2 == 1 ? 0.65f : 0.35f;
          c = {g, g, g, 1};
          continue;
        }
        const TileImage& img = *t.image;
        const bool eight_bit = !img.high_precision;
        auto texel = [&](std::int64_t x, std::int64_t y) {
          const Rgba& s = img.at(x, y);
          return Rgba{quantize_channel(s.r, eight_bit), quantize_channel(s.g, eight_bit),
                      quantize_channel(s.b, eight_bit), quantize_channel(s.a, eight_bit)};
        };
        const float rx = static_cast<float>(img.width / (t.right - t.left));
        const float ry = static_cast<float>(img.height / (t.bottom - t.top));
        const float uc = std::clamp(u, 0.0f, 1.0f), vc = std::clamp(v, 0.0f, 1.0f);
        if (rx <= 1.0005f && ry <= 1.0005f) {
          const float fx = uc * img.width - 0.5f, fy = vc * img.height - 0.5f;
          const float x0 = std::floor(fx), y0 = std::floor(fy);
          const float ax = fx - x0, ay = fy - y0;
          const auto i = static_cast<std::int64_t>(x0), j = static_cast<std::int64_t>(y0);
          const Rgba a = texel(i, j), b = texel(i + 1, j), d = texel(i, j + 1), e = texel(i + 1, j + 1);
          auto mix = [&](float p, float q, float r, float s) {
            return (p * (1 - ax) + q * ax) * (1 - ay) + (r * (1 - ax) + s * ax) * ay;
          };
          c = {mix(a.r, b.r, d.r, e.r), mix(a.g, b.g, d.g, e.g), mix(a.b, b.b, d.b, e.b), mix(a.a, b.a, d.a, e.a)};
        } else {
          const float sx = std::clamp(rx, 1.0f, 4.0f), sy = std::clamp(ry, 1.0f, 4.0f);
          const float a = std::max(sx, sy) <= 2.0f ? 3.0f : 2.0f;
          const float ccx = uc * img.width - 0.5f, ccy = vc * img.height - 0.5f;
          Rgba sum{};
          float wsum = 0;
          for (auto j = static_cast<std::int64_t>(std::ceil(ccy - a * sy));
               j <= static_cast<std::int64_t>(std::floor(ccy + a * sy)); ++j) {
            const float wy = lanczos_weight((static_cast<float>(j) - ccy) / sy, a);
            for (auto i = static_cast<std::int64_t>(std::ceil(ccx - a * sx));
                 i <= static_cast<std::int64_t>(std::floor(ccx + a * sx)); ++i) {
              const float w = lanczos_weight((static_cast<float>(i) - ccx) / sx, a) * wy;
              const Rgba s = texel(i, j);
              sum.r += w * s.r;
              sum.g += w * s.g;
              sum.b += w * s.b;
              sum.a += w * s.a;
              wsum += w;
            }
          }
          const float n = std::max(wsum, 0.0001f);
          c = {std::clamp(sum.r / n, 0.0f, 1.0f), std::clamp(sum.g / n, 0.0f, 1.0f), std::clamp(sum.b / n, 0.0f, 1.0f),
               std::clamp(sum.a / n, 0.0f, 1.0f)};
          c.r = std::min(c.r, c.a);
          c.g = std::min(c.g, c.a);
          c.b = std::min(c.b, c.a);
        }
        dithered = img.high_precision && dither;
      }
      if (c.a < 1.0f) {
        const int cell = static_cast<int>(px / 8) + static_cast<int>(py / 8);
        const float checker = cell % 2 == 1 ? 0.86f : 0.72f;
        c = {c.r + (1 - c.a) * checker, c.g + (1 - c.a) * checker, c.b + (1 - c.a) * checker, 1.0f};
      }
      if (dithered) {
        const std::uint32_t x = px % 8, y = py % 8, e = x ^ y;
        const std::uint32_t v = ((e & 1) << 5) | ((y & 1) << 4) | (((e >> 1) & 1) << 3) | (((y >> 1) & 1) << 2) |
                                (((e >> 2) & 1) << 1) | ((y >> 2) & 1);
        const float t = (static_cast<float>(v) + 0.5f) / 64.0f - 0.5f;
        c.r += t / 255.0f;
        c.g += t / 255.0f;
        c.b += t / 255.0f;
      }
      std::uint8_t* o = &out[(std::size_t{py} * width + px) * 4];
      o[0] = unorm8(c.r);
      o[1] = unorm8(c.g);
      o[2] = unorm8(c.b);
      o[3] = unorm8(c.a);
    }
  }
  return out;
}

}  // namespace orvo::engine::presenter::testing
