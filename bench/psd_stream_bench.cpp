// Looking into a PSD without decoding it: PsdFile::open on a generated 8-bit
// file with 2,000 layers, and psd-tools opening the same file (no composing)
// in the same run. psd-tools runs in its own Python process, timing its opens
// itself, so its start-up is not counted.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_core/host/host.h"
#include "engine/codecs/psd_open_file.h"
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

}  // namespace
