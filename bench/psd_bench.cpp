// PSD codec speeds: reading a 20-megapixel document with ten layers, and the
// PackBits and zlib channel decoders in bytes per second.

#include <benchmark/benchmark.h>

#include "psd/channels.h"
#include "psd/deflate.h"
#include "psd/packbits.h"
#include "psd/reader.h"
#include "psd/test_bytes.h"

namespace {

using namespace orvo::psd;
using orvo::psd::testing::Bytes;

constexpr std::uint32_t kWidth = 5000;
constexpr std::uint32_t kHeight = 4000;  // 20 megapixels

RgbaImage photo_like(std::uint32_t w, std::uint32_t h, unsigned seed) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.data.resize(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t noise = 2463534242u + seed;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      std::uint8_t* p = img.data.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Smooth gradients with a little noise, and flat areas that pack well.
      const bool flat = ((x / 256) + (y / 256) + seed) % 3 == 0;
      p[0] = flat ? 40 : static_cast<std::uint8_t>((x * 255 / w + (noise & 3)) & 0xFF);
      p[1] = flat ? 40 : static_cast<std::uint8_t>((y * 255 / h + ((noise >> 2) & 3)) & 0xFF);
      p[2] = static_cast<std::uint8_t>((seed * 40) & 0xFF);
      p[3] = 255;
    }
  }
  return img;
}

// A PSD with ten full-size RLE layers and a raw merged image.
const std::vector<std::uint8_t>& ten_layer_file() {
  static const std::vector<std::uint8_t> file = [] {
    std::vector<testing::LayerSpec> layers;
    for (unsigned i = 0; i < 10; ++i) {
      const RgbaImage img = photo_like(kWidth, kHeight, i);
      testing::LayerSpec l;
      l.name = "Layer " + std::to_string(i);
      l.right = static_cast<std::int32_t>(kWidth);
      l.bottom = static_cast<std::int32_t>(kHeight);
      for (int c = -1; c < 3; ++c) {
        const unsigned off[1] = {c < 0 ? 3u : static_cast<unsigned>(c)};
        l.channels.push_back({c, 1, *write_data_rle(img, off, false)});
      }
      layers.push_back(std::move(l));
    }
    Bytes merged;
    merged.u16(0).zeros(static_cast<std::size_t>(kWidth) * kHeight * 3);
    return testing::psd_file(testing::header(1, 3, kHeight, kWidth, 8, 3), testing::layer_info(layers), merged);
  }();
  return file;
}

void BM_ReadTenLayerPsd(benchmark::State& state) {
  const auto& file = ten_layer_file();
  PsdReadOptions options;
  options.memory_limit = 4ull << 30;
  for (auto _ : state) {
    auto doc = read_psd(file, options);
    if (!doc) state.SkipWithError(doc.error().to_string().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadTenLayerPsd)->Unit(benchmark::kMillisecond);

void BM_PackBitsDecode(benchmark::State& state) {
  const RgbaImage img = photo_like(kWidth, 400, 1);
  const unsigned off[1] = {0};
  const auto block = *write_data_rle(img, off, false);
  for (auto _ : state) {
    Reader r(block);
    RgbaImage target{std::vector<std::uint8_t>(img.data.size()), img.width, img.height};
    auto s = decode_rle_channels(r, &target, img.width, img.height, 8, 4, off, false);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(target.data.data());
  }
  // Decoded sample bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * 400);
}
BENCHMARK(BM_PackBitsDecode)->Unit(benchmark::kMillisecond);

void BM_ZlibDecode(benchmark::State& state) {
  const RgbaImage img = photo_like(kWidth, 400, 2);
  const unsigned off[1] = {0};
  const auto stream = *write_data_zip(img, off);
  for (auto _ : state) {
    RgbaImage target{std::vector<std::uint8_t>(img.data.size()), img.width, img.height};
    decode_zip_channel(stream, &target, img.width, img.height, 8, 4, 0, false);
    benchmark::DoNotOptimize(target.data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * 400);
}
BENCHMARK(BM_ZlibDecode)->Unit(benchmark::kMillisecond);

}  // namespace
