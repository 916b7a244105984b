// PSD codec speeds: reading a 20-megapixel document with ten layers, and the
// PackBits and zlib channel decoders in bytes per second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "psd/channels.h"
#include "psd/deflate.h"
#include "psd/packbits.h"
#include "psd/psd_writer.h"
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
    std::vector<testing::TestLayer> layers;
    for (unsigned i = 0; i < 10; ++i) {
      const RgbaImage img = photo_like(kWidth, kHeight, i);
      testing::TestLayer l;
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

// A document of ten full-size layers, as the editor would save it.
PsdDocument make_document(std::uint32_t w, std::uint32_t h) {
  PsdDocument d;
  d.width = w;
  d.height = h;
  d.canvas = photo_like(w, h, 99);
  std::vector<PsdLayer> layers;
  for (unsigned i = 0; i < 10; ++i) {
    PsdLayer l;
    l.info.name = "Layer " + std::to_string(i);
    l.canvas = photo_like(w, h, i);
    layers.push_back(std::move(l));
  }
  d.children = std::move(layers);
  return d;
}

const PsdDocument& ten_layer_document() {
  static const PsdDocument doc = make_document(kWidth, kHeight);
  return doc;
}

void BM_WriteTenLayerDocument(benchmark::State& state) {
  PsdWriteOptions options;
  options.psb = state.range(0) != 0;
  const PsdDocument& doc = ten_layer_document();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = write_psd(doc, options);
    if (!bytes) state.SkipWithError(bytes.error().to_string().c_str());
    size = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_WriteTenLayerDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// Our writer against ImageMagick's convert writing the same ten layers (plus
// the merged image) in the same run; the ratio is convert's time over ours.
// The document is 5 MP: Debian's ImageMagick policy (1 GiB of pixel cache on
// disk) cannot hold eleven 20 MP frames.
void BM_WriteVersusConvert(benchmark::State& state) {
  constexpr std::uint32_t kW = 2500, kH = 2000;
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    state.SkipWithError("convert is not installed");
    return;
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "orvo_psd_bench";
  fs::create_directories(dir);
  static const PsdDocument doc = make_document(kW, kH);
  std::string inputs;
  auto dump = [&](const RgbaImage& img, const std::string& name) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.data.data()), static_cast<std::streamsize>(img.data.size()));
    inputs += " rgba:'" + p.string() + "'";
  };
  dump(*doc.canvas, "merged.rgba");
  for (std::size_t i = 0; i < doc.children->size(); ++i) dump(*(*doc.children)[i].canvas, "layer" + std::to_string(i) + ".rgba");
  const std::string cmd = "convert -limit disk 16GiB -limit memory 8GiB -limit area 4GP -size " + std::to_string(kW) + "x" + std::to_string(kH) + " -depth 8" +
                          inputs + " '" + (dir / "out.psd").string() + "' >/dev/null 2>&1";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto bytes = write_psd(doc);
    const auto t1 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t2 = std::chrono::steady_clock::now();
    if (!bytes || rc != 0) state.SkipWithError("a writer failed");
    ours = std::chrono::duration<double, std::milli>(t1 - t0).count();
    theirs = std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["orvo_ms"] = ours;
  state.counters["convert_ms"] = theirs;
  state.counters["convert_over_orvo"] = ours > 0 ? theirs / ours : 0;
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteVersusConvert)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
