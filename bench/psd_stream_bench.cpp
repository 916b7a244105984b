// Looking into a PSD without decoding it: PsdFile::open on a generated 8-bit
// file with 2,000 layers, and psd-tools opening the same file (no composing)
// in the same run. psd-tools runs in its own Python process, timing its opens
// itself, so its start-up is not counted.
//
// Opening a PSD as flat layers: a 20 MP file of ten 16-bit layers stored as
// ZIP with prediction, and the same layers at 8 bits stored as RLE, with one
// decode worker and with eight; beside them, on the 8-bit file, the PSD codec
// reading the whole file and ImageMagick's `convert file.psd[0] x.png`.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app_core/host/host.h"
#include "engine/codecs/psd_flat_open.h"
#include "engine/codecs/psd_open_file.h"
#include "engine/codecs/psd_stream_decode.h"
#include "psd/reader.h"
#include "psd/test_bytes.h"

namespace {

namespace fs = std::filesystem;
using orvo::psd::testing::Bytes;
using orvo::psd::testing::TestChannel;
using orvo::psd::testing::TestLayer;

constexpr int kLayers = 2000;

// 2,000 layers of 32 x 32 pixels (raw channels), a group every 100 layers
// and an adjustment layer every 50.
const fs::path& sample_file() {
  static const fs::path path = [] {
    std::vector<TestLayer> layers;
    for (int i = 0; i < kLayers; ++i) {
      if (i % 100 == 0) {
        TestLayer divider;
        divider.name = "</Layer group>";
        divider.blocks = orvo::psd::testing::tagged("lsct", orvo::psd::testing::section_divider(3));
        layers.push_back(divider);
      }
      TestLayer l;
      l.name = "Layer " + std::to_string(i);
      l.left = i % 64;
      l.top = i % 48;
      l.right = l.left + 32;
      l.bottom = l.top + 32;
      for (int c = -1; c < 3; ++c)
        l.channels.push_back(TestChannel{c, 0, std::vector<std::uint8_t>(32 * 32, 128)});
      l.blocks = orvo::psd::testing::tagged("lyid", Bytes{}.u32(static_cast<std::uint32_t>(i + 1)));
      if (i % 50 == 0) {
        Bytes levels;
        levels.u16(2);
        for (int r = 0; r < 29; ++r) levels.u16(0).u16(255).u16(0).u16(255).u16(100);
        l.blocks.raw(orvo::psd::testing::tagged("levl", levels));
      }
      layers.push_back(l);
      if (i % 100 == 99) {
        TestLayer header;
        header.name = "Group " + std::to_string(i / 100);
        header.blocks =
            orvo::psd::testing::tagged("lsct", orvo::psd::testing::section_divider(1, "pass"));
        layers.push_back(header);
      }
    }
    Bytes merged;
    merged.u16(0).zeros(96 * 80 * 3);
    const auto bytes = orvo::psd::testing::psd_file(orvo::psd::testing::header(1, 3, 80, 96, 8, 3),
                                                    orvo::psd::testing::layer_info(layers), merged);
    const fs::path p = fs::temp_directory_path() /
                       ("orvo_psd_stream_bench_" + std::to_string(::getpid()) + ".psd");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::atexit([] { fs::remove(sample_file()); });
    return p;
  }();
  return path;
}

void BM_PsdFileOpen(benchmark::State& state) {
  orvo::app_core::install_host(std::make_shared<orvo::app_core::Host>());
  const fs::path& p = sample_file();
  for (auto _ : state) {
    auto summary = orvo::engine::codecs::PsdFile::open(p);
    if (!summary || summary->layer_record_count != kLayers + 40) {
      state.SkipWithError(summary ? "unexpected record count" : summary.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(summary);
  }
  orvo::app_core::install_host(nullptr);
}
BENCHMARK(BM_PsdFileOpen)->Unit(benchmark::kMillisecond);

// psd-tools: PSDImage.open, timed inside Python over five opens.
void BM_PsdToolsOpen(benchmark::State& state) {
  const fs::path& p = sample_file();
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys, time\n"
      "from psd_tools import PSDImage\n"
      "PSDImage.open(sys.argv[1])\n"
      "t = time.perf_counter()\n"
      "for _ in range(5): PSDImage.open(sys.argv[1])\n"
      "print((time.perf_counter() - t) / 5)' '" +
      p.string() + "' 2>/dev/null";
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    double seconds = 0;
    if (!pipe || std::fscanf(pipe.get(), "%lf", &seconds) != 1) {
      state.SkipWithError("psd-tools is not available");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PsdToolsOpen)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- flat open of large layered files ----

constexpr std::uint32_t kFlatWidth = 5472;
constexpr std::uint32_t kFlatHeight = 3648;  // 19.96 MP
constexpr int kFlatLayers = 10;

// One channel's samples: a gradient with a little texture, so that both
// compressions have work to do.
std::vector<std::uint8_t> flat_channel(int channel, unsigned depth) {
  const std::size_t b = depth / 8;
  std::vector<std::uint8_t> out(std::size_t{kFlatWidth} * kFlatHeight * b);
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < kFlatHeight; ++y)
    for (std::uint32_t x = 0; x < kFlatWidth; ++x) {
      const std::uint32_t texture = ((x * 2654435761u) ^ (y * 40503u)) >> 28;
      const std::uint32_t v =
          channel < 0
              ? 0xFFFFu
              : (x * 12u + y * 17u + static_cast<std::uint32_t>(channel) * 9000u + texture * 40u);
      if (b == 1) {
        out[at++] = static_cast<std::uint8_t>(
            (x / 4 + y / 4 + static_cast<std::uint32_t>(channel) * 50u) >> 1);
      } else {
        out[at++] = static_cast<std::uint8_t>(v >> 8);
        out[at++] = static_cast<std::uint8_t>(v);
      }
    }
  return out;
}

std::vector<std::uint8_t> rle_channel(const std::vector<std::uint8_t>& samples) {
  Bytes counts;
  std::vector<std::uint8_t> rows;
  for (std::uint32_t y = 0; y < kFlatHeight; ++y) {
    const std::uint8_t* row = samples.data() + std::size_t{y} * kFlatWidth;
    const std::size_t before = rows.size();
    for (std::uint32_t x = 0; x < kFlatWidth;) {
      std::uint32_t run = 1;
      while (x + run < kFlatWidth && run < 128 && row[x + run] == row[x]) ++run;
      if (run >= 2) {
        rows.push_back(static_cast<std::uint8_t>(257 - run));
        rows.push_back(row[x]);
        x += run;
        continue;
      }
      std::uint32_t n = 1;
      while (x + n < kFlatWidth && n < 128 &&
             !(x + n + 1 < kFlatWidth && row[x + n] == row[x + n + 1]))
        ++n;
      rows.push_back(static_cast<std::uint8_t>(n - 1));
      rows.insert(rows.end(), row + x, row + x + n);
      x += n;
    }
    counts.u16(static_cast<unsigned>(rows.size() - before));
  }
  return counts.raw(rows).b;
}

std::vector<std::uint8_t> zip_prediction_channel(std::vector<std::uint8_t> samples) {
  const std::size_t row = std::size_t{kFlatWidth} * 2;
  for (std::uint32_t y = 0; y < kFlatHeight; ++y) {
    std::uint8_t* r = samples.data() + y * row;
    for (std::size_t x = kFlatWidth - 1; x >= 1; --x) {
      const auto v = static_cast<std::uint16_t>((r[2 * x] << 8) | r[2 * x + 1]);
      const auto p = static_cast<std::uint16_t>((r[2 * x - 2] << 8) | r[2 * x - 1]);
      const auto d = static_cast<std::uint16_t>(v - p);
      r[2 * x] = static_cast<std::uint8_t>(d >> 8);
      r[2 * x + 1] = static_cast<std::uint8_t>(d);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(samples.size()));
  std::vector<std::uint8_t> out(size);
  compress2(out.data(), &size, samples.data(), static_cast<uLong>(samples.size()), 1);
  out.resize(size);
  return out;
}

// Writes the file piece by piece: ten copies of one layer's channels.
fs::path write_flat_file(unsigned depth) {
  std::vector<std::vector<std::uint8_t>> channels;
  for (int c : {-1, 0, 1, 2}) {
    auto samples = flat_channel(c, depth);
    channels.push_back(depth == 8 ? rle_channel(samples)
                                  : zip_prediction_channel(std::move(samples)));
  }
  const unsigned compression = depth == 8 ? 1 : 3;
  Bytes records;
  records.i16(kFlatLayers);
  for (int l = 0; l < kFlatLayers; ++l) {
    records.i32(0)
        .i32(0)
        .i32(static_cast<std::int32_t>(kFlatHeight))
        .i32(static_cast<std::int32_t>(kFlatWidth));
    records.u16(4);
    int k = 0;
    for (int c : {-1, 0, 1, 2})
      records.i16(c).u32(static_cast<std::uint32_t>(channels[k++].size() + 2));
    records.str("8BIM").str("norm").u8(255).u8(0).u8(0).u8(0);
    Bytes extra;
    extra.u32(0).u32(0);
    const std::string name = "Layer " + std::to_string(l);
    extra.u8(static_cast<unsigned>(name.size())).str(name);
    for (std::size_t n = name.size() + 1; n % 4; ++n) extra.u8(0);
    records.block(extra);
  }
  std::uint64_t channel_bytes = 0;
  for (const auto& c : channels) channel_bytes += (c.size() + 2) * kFlatLayers;
  std::uint64_t info_len = records.size() + channel_bytes;
  const bool pad = info_len % 2 != 0;
  if (pad) ++info_len;
  const fs::path p = fs::temp_directory_path() / ("orvo_psd_flat_bench_" + std::to_string(depth) +
                                                  "_" + std::to_string(::getpid()) + ".psd");
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  auto put = [&](const Bytes& b) {
    out.write(reinterpret_cast<const char*>(b.b.data()), static_cast<std::streamsize>(b.size()));
  };
  put(orvo::psd::testing::header(1, 3, kFlatHeight, kFlatWidth, depth, 3));
  put(Bytes{}
          .u32(0)
          .u32(0)
          .u32(static_cast<std::uint32_t>(info_len + 4 + 4))
          .u32(static_cast<std::uint32_t>(info_len)));
  put(records);
  for (int l = 0; l < kFlatLayers; ++l)
    for (const auto& c : channels) {
      put(Bytes{}.u16(compression));
      out.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
    }
  if (pad) put(Bytes{}.u8(0));
  put(Bytes{}.u32(0));  // global layer mask info
  // The merged image: RLE rows of one repeated byte.
  Bytes merged;
  merged.u16(1);
  const unsigned row_packed = (kFlatWidth + 127) / 128 * 2;
  for (std::uint32_t r = 0; r < 3 * kFlatHeight; ++r) merged.u16(row_packed);
  put(merged);
  Bytes row;
  for (std::uint32_t x = 0; x < kFlatWidth; x += 128) {
    const std::uint32_t n = std::min<std::uint32_t>(128, kFlatWidth - x);
    row.u8(257 - n).u8(90);
  }
  for (std::uint32_t r = 0; r < 3 * kFlatHeight; ++r) put(row);
  return p;
}

const fs::path& flat_file(unsigned depth) {
  static const fs::path eight = write_flat_file(8);
  static const fs::path sixteen = write_flat_file(16);
  static const bool cleanup = [] {
    std::atexit([] {
      fs::remove(flat_file(8));
      fs::remove(flat_file(16));
    });
    return true;
  }();
  (void)cleanup;
  return depth == 8 ? eight : sixteen;
}

// Flat open with range(0) bits and range(1) processors.
void BM_FlatOpen(benchmark::State& state) {
  orvo::app_core::install_host(std::make_shared<orvo::app_core::Host>());
  const fs::path& p = flat_file(static_cast<unsigned>(state.range(0)));
  orvo::engine::codecs::PsdDecodeProcessorsScope processors(
      static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto doc = orvo::engine::codecs::open_psd_flat(p);
    if (!doc || doc->layers.size() != kFlatLayers) {
      state.SkipWithError(doc ? "unexpected layer count" : doc.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(doc);
    // Handing the layers back to the system is the caller's, not the open's.
    state.PauseTiming();
    doc = std::unexpected(std::string());
    state.ResumeTiming();
  }
  orvo::app_core::install_host(nullptr);
}
BENCHMARK(BM_FlatOpen)
    ->Args({16, 1})
    ->Args({16, 8})
    ->Args({8, 1})
    ->Args({8, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The PSD codec on the 8-bit file: the whole file read, every layer decoded.
void BM_CodecReadPsd(benchmark::State& state) {
  const fs::path& p = flat_file(8);
  for (auto _ : state) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    orvo::psd::PsdReadOptions options;
    options.skip_composite_image_data = true;
    auto doc = orvo::psd::read_psd(bytes, options);
    if (!doc) {
      state.SkipWithError(doc.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_CodecReadPsd)->Unit(benchmark::kMillisecond)->UseRealTime();

// ImageMagick writing the 8-bit file's first image as PNG.
void BM_ImageMagickConvert(benchmark::State& state) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    state.SkipWithError("convert is not installed");
    return;
  }
  const fs::path& p = flat_file(8);
  const fs::path png =
      fs::temp_directory_path() / ("orvo_psd_flat_bench_" + std::to_string(::getpid()) + ".png");
  const std::string cmd = "convert '" + p.string() + "[0]' '" + png.string() + "' 2>/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("convert failed");
      break;
    }
  }
  fs::remove(png);
}
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
