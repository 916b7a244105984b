#include "native/engine/pyramid.h"

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "native/engine/boundary.h"
#include "native/engine/image_io.h"

namespace orvo::pipeline {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<uint64_t, std::shared_ptr<const Pyramid>> pyramids;
  uint64_t next = 1;
};

Registry& registry() {
  static Registry* r = new Registry();  // lives as long as the process
  return *r;
}

std::shared_ptr<const Pyramid> find(uint64_t handle) {
  if (handle == 0) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.pyramids.find(handle);
  return it == r.pyramids.end() ? nullptr : it->second;
}

// One level, halved from `src` (w x h, 4 channels) to dw x dh by bilinear
// sampling at pixel centres, single precision, truncated.
std::vector<uint8_t> downsample(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                                uint32_t dw, uint32_t dh) {
  std::vector<uint8_t> dst(size_t(dw) * dh * 4);
  const float sx = static_cast<float>(w) / static_cast<float>(dw);
  const float sy = static_cast<float>(h) / static_cast<float>(dh);
  struct Tap {
    uint32_t i0, i1;
    float f;
  };
  auto taps = [](uint32_t n_dst, uint32_t n_src, float scale) {
    std::vector<Tap> t(n_dst);
    const int64_t last = int64_t(n_src) - 1;
    for (uint32_t x = 0; x < n_dst; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) * scale - 0.5f;
      const float fl = std::floor(u);
      const int64_t x0 = static_cast<int64_t>(fl);
      t[x].f = u - fl;
      t[x].i0 = static_cast<uint32_t>(std::clamp<int64_t>(x0, 0, last));
      t[x].i1 = static_cast<uint32_t>(std::clamp<int64_t>(x0 + 1, 0, last));
    }
    return t;
  };
  const std::vector<Tap> xt = taps(dw, w, sx);
  const std::vector<Tap> yt = taps(dh, h, sy);
  const size_t src_stride = size_t(w) * 4;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, dh, 16), [&](const tbb::blocked_range<uint32_t>& rows) {
    for (uint32_t y = rows.begin(); y != rows.end(); ++y) {
      const Tap ty = yt[y];
      const uint8_t* r0 = src.data() + ty.i0 * src_stride;
      const uint8_t* r1 = src.data() + ty.i1 * src_stride;
      const float fy = ty.f;
      const float gy = 1.0f - fy;
      uint8_t* out = dst.data() + size_t(y) * dw * 4;
      for (uint32_t x = 0; x < dw; ++x) {
        const Tap tx = xt[x];
        const float fx = tx.f;
        const float gx = 1.0f - fx;
        const uint8_t* p00 = r0 + size_t(tx.i0) * 4;
        const uint8_t* p10 = r0 + size_t(tx.i1) * 4;
        const uint8_t* p01 = r1 + size_t(tx.i0) * 4;
        const uint8_t* p11 = r1 + size_t(tx.i1) * 4;
        for (int c = 0; c < 4; ++c) {
          float v = float(p00[c]) * gx * gy + float(p10[c]) * fx * gy + float(p01[c]) * gx * fy +
                    float(p11[c]) * fx * fy;
          v = std::clamp(v, 0.0f, 255.0f);
          out[size_t(x) * 4 + c] = static_cast<uint8_t>(v);
        }
      }
    }
  });
  return dst;
}

void cut_tiles(PyramidLevel& level, const std::vector<uint8_t>& pixels) {
  const uint32_t ts = level.tile_size;
  const size_t count = size_t(level.tiles_x) * level.tiles_y;
  level.tile_widths.resize(count);
  level.tile_heights.resize(count);
  level.tiles.resize(count);
  const size_t stride = size_t(level.width) * 4;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const uint32_t tx = static_cast<uint32_t>(i % level.tiles_x);
      const uint32_t ty = static_cast<uint32_t>(i / level.tiles_x);
      const uint32_t x0 = tx * ts;
      const uint32_t y0 = ty * ts;
      const uint32_t tw = std::min(ts, level.width - x0);
      const uint32_t th = std::min(ts, level.height - y0);
      std::vector<uint8_t> tile(size_t(tw) * th * 4);
      for (uint32_t y = 0; y < th; ++y) {
        std::memcpy(tile.data() + size_t(y) * tw * 4,
                    pixels.data() + size_t(y0 + y) * stride + size_t(x0) * 4, size_t(tw) * 4);
      }
      level.tile_widths[i] = static_cast<int32_t>(tw);
      level.tile_heights[i] = static_cast<int32_t>(th);
      level.tiles[i] = std::move(tile);
    }
  });
}

}  // namespace

uint32_t pyramid_level_count(uint32_t width, uint32_t height, uint32_t tile_size) noexcept {
  uint32_t count = 1;
  uint64_t w = width;
  uint64_t h = height;
  while (tile_size < w || tile_size < h) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++count;
  }
  return count;
}

Pyramid build_pyramid(std::vector<uint8_t> pixels, uint32_t width, uint32_t height,
                      uint32_t channels, uint32_t tile_size) {
  if (pixels.empty() || width == 0 || height == 0 || tile_size == 0) {
    throw std::invalid_argument("empty image or zero tile size");
  }
  if (channels != 3 && channels != 4) throw std::invalid_argument("pyramid needs 3 or 4 channels");
  const uint64_t need = uint64_t(width) * height * channels;
  if (pixels.size() < need) throw std::invalid_argument("pixel buffer too short");
  if (channels == 3) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    const size_t n = size_t(width) * height;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 65536), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        rgba[i * 4 + 0] = pixels[i * 3 + 0];
        rgba[i * 4 + 1] = pixels[i * 3 + 1];
        rgba[i * 4 + 2] = pixels[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
      }
    });
    pixels = std::move(rgba);
  }

  Pyramid p;
  p.width = width;
  p.height = height;
  p.tile_size = tile_size;
  p.level_count = pyramid_level_count(width, height, tile_size);
  p.levels.resize(p.level_count);
  uint32_t w = width;
  uint32_t h = height;
  std::vector<uint8_t> current = std::move(pixels);
  for (uint32_t k = 0; k < p.level_count; ++k) {
    PyramidLevel& level = p.levels[k];
    level.index = k;
    level.width = w;
    level.height = h;
    level.tile_size = tile_size;
    level.tiles_x = static_cast<uint32_t>((uint64_t(w) + tile_size - 1) / tile_size);
    level.tiles_y = static_cast<uint32_t>((uint64_t(h) + tile_size - 1) / tile_size);
    cut_tiles(level, current);
    if (k + 1 < p.level_count) {
      const uint32_t nw = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t(w) + 1) / 2));
      const uint32_t nh = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t(h) + 1) / 2));
      current = downsample(current, w, h, nw, nh);
      w = nw;
      h = nh;
    }
  }
  return p;
}

uint64_t register_pyramid(Pyramid pyramid) {
  auto shared = std::make_shared<const Pyramid>(std::move(pyramid));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const uint64_t handle = r.next++;
  r.pyramids.emplace(handle, std::move(shared));
  return handle;
}

uint64_t create_pyramid_from_path(std::string_view path, uint32_t tile_size) noexcept {
  try {
    if (tile_size == 0) return 0;
    DecodedImage image = pipeline_image_io(path);
    if (image.pixels.empty() || image.width == 0 || image.height == 0) return 0;
    Pyramid p = build_pyramid(std::move(image.pixels), image.width, image.height, image.channels,
                              tile_size);
    return register_pyramid(std::move(p));
  } catch (const std::exception& e) {
    report_line(fmt::format("[create_pyramid_from_path] exception: {}", e.what()));
  } catch (...) {
    report_line("[create_pyramid_from_path] unknown exception");
  }
  return 0;
}

PyramidMeta get_pyramid_meta(uint64_t handle) noexcept {
  try {
    auto p = find(handle);
    if (!p) return {};
    return PyramidMeta{p->width, p->height, p->tile_size, p->level_count};
  } catch (...) {
    report_line("[get_pyramid_meta] exception");
  }
  return {};
}

LevelMeta get_level_meta(uint64_t handle, uint32_t level) noexcept {
  try {
    auto p = find(handle);
    if (!p || level >= p->levels.size()) return {};
    const PyramidLevel& l = p->levels[level];
    return LevelMeta{l.index, l.width, l.height, l.tiles_x, l.tiles_y};
  } catch (...) {
    report_line("[get_level_meta] exception");
  }
  return {};
}

std::vector<uint8_t> get_tile(uint64_t handle, uint32_t level, uint32_t column,
                              uint32_t row) noexcept {
  try {
    auto p = find(handle);
    if (!p || level >= p->levels.size()) return {};
    const PyramidLevel& l = p->levels[level];
    if (column >= l.tiles_x || row >= l.tiles_y) return {};
    return l.tiles[size_t(column) + size_t(row) * l.tiles_x];
  } catch (const std::exception& e) {
    report_line(fmt::format("[get_tile] exception: {}", e.what()));
  } catch (...) {
    report_line("[get_tile] unknown exception");
  }
  return {};
}

std::vector<uint32_t> compute_pyramid_histogram(uint64_t handle, uint32_t step) noexcept {
  try {
    auto p = find(handle);
    if (!p || p->levels.empty()) return {};
    const PyramidLevel& l = p->levels[0];
    const size_t s = step == 0 ? 1 : step;
    using Counts = std::array<uint32_t, 768>;
    tbb::combinable<Counts> partial([] { return Counts{}; });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, l.tiles.size()), [&](const tbb::blocked_range<size_t>& r) {
      Counts& c = partial.local();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const size_t tw = static_cast<size_t>(l.tile_widths[i]);
        const size_t th = static_cast<size_t>(l.tile_heights[i]);
        const uint8_t* t = l.tiles[i].data();
        for (size_t y = 0; y < th; y += s) {
          const uint8_t* row = t + y * tw * 4;
          for (size_t x = 0; x < tw; x += s) {
            const uint8_t* px = row + x * 4;
            ++c[px[0]];
            ++c[256 + px[1]];
            ++c[512 + px[2]];
          }
        }
      }
    });
    std::vector<uint32_t> out(768, 0);
    partial.combine_each([&](const Counts& c) {
      for (size_t i = 0; i < 768; ++i) out[i] += c[i];
    });
    return out;
  } catch (const std::exception& e) {
    report_line(fmt::format("[compute_pyramid_histogram] exception: {}", e.what()));
  } catch (...) {
    report_line("[compute_pyramid_histogram] unknown exception");
  }
  return {};
}

void drop_pyramid(uint64_t handle) noexcept {
  try {
    std::shared_ptr<const Pyramid> doomed;
    {
      Registry& r = registry();
      std::lock_guard lock(r.mutex);
      auto it = r.pyramids.find(handle);
      if (it == r.pyramids.end()) return;
      doomed = std::move(it->second);
      r.pyramids.erase(it);
    }
    // The pyramid is freed here, outside the registry lock.
  } catch (...) {
    report_line("[drop_pyramid] exception");
  }
}

}  // namespace orvo::pipeline
