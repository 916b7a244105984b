// Speed of the native image engine on 24 MP images: pyramid building with its
// histogram, loading a JPEG into a pyramid, 16-bit JPEG encoding and the RAW
// decode of a generated 6000 x 4000 Bayer DNG, in this process and through the
// RAW worker process the editor uses (the difference is the cost of the
// isolation: start, input and reply transfer), with LibRaw's own dcraw_emu
// decoding the same file with the same settings in the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "native/engine/jpeg_encode.h"
#include "native/engine/pyramid.h"
#include "native/engine/raw_decode.h"
#include "native/test_support/dng_writer.h"
#include "native/test_support/image_fixtures.h"
#include "native/worker/client.h"

extern char** environ;

namespace {

namespace nt = orvo::native::testing;
using namespace orvo::pipeline;

constexpr uint32_t kW = 6000;
constexpr uint32_t kH = 4000;

struct Inputs {
  nt::TempDir dir;
  std::vector<uint8_t> rgba;
  std::vector<uint16_t> rgb16;
  std::string jpeg_path;
  std::string dng_path;
  std::vector<uint8_t> dng;
};

Inputs& inputs() {
  static Inputs* in = [] {
    auto* i = new Inputs();
    i->rgba = nt::make_rgba_pattern(kW, kH);
    i->rgb16.resize(size_t(kW) * kH * 3);
    for (size_t p = 0; p < size_t(kW) * kH; ++p) {
      for (int c = 0; c < 3; ++c) i->rgb16[p * 3 + c] = uint16_t(i->rgba[p * 4 + c] * 257);
    }
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    for (size_t p = 0; p < size_t(kW) * kH; ++p)
      for (int c = 0; c < 3; ++c) rgb[p * 3 + c] = i->rgba[p * 4 + c];
    i->jpeg_path = (i->dir / "24mp.jpg").string();
    nt::write_jpeg(i->jpeg_path, kW, kH, 3, rgb, 90);
    nt::DngSpec desc;
    desc.width = kW;
    desc.height = kH;
    desc.patch_size = 64;
    i->dng_path = (i->dir / "24mp.dng").string();
    nt::write_dng(i->dng_path, desc);
    i->dng = nt::read_file_bytes(i->dng_path);
    return i;
  }();
  return *in;
}

// Pyramid of a decoded image (tile 256) and its full histogram; the argument
// selects 24 MP (6000 x 4000) or 50 MP (8688 x 5792).
void BM_PyramidAndHistogram(benchmark::State& state) {
  const bool large = state.range(0) == 50;
  const uint32_t w = large ? 8688 : kW;
  const uint32_t h = large ? 5792 : kH;
  static const std::vector<uint8_t> large_rgba = nt::make_rgba_pattern(8688, 5792);
  const std::vector<uint8_t>& rgba = large ? large_rgba : inputs().rgba;
  for (auto _ : state) {
    Pyramid p = build_pyramid(rgba, w, h, 4, 256);
    const uint64_t handle = register_pyramid(std::move(p));
    benchmark::DoNotOptimize(compute_pyramid_histogram(handle, 1));
    drop_pyramid(handle);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_PyramidAndHistogram)->Arg(24)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenJpegPyramid24MP(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    const uint64_t h = create_pyramid_from_path(in.jpeg_path, 256);
    if (h == 0) state.SkipWithError("JPEG did not open");
    drop_pyramid(h);
  }
}
BENCHMARK(BM_OpenJpegPyramid24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeJpegRgb16_24MP(benchmark::State& state) {
  Inputs& in = inputs();
  size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = encode_rgb16_to_jpeg(in.rgb16.data(), kW, kH, 90);
    bytes = jpeg.size();
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeJpegRgb16_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double g_orvo_raw_seconds = 0;
double g_worker_raw_seconds = 0;

void BM_DecodeRaw24MP(benchmark::State& state) {
  Inputs& in = inputs();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t w = 0, h = 0;
    auto px = decode_raw_to_rgb16(in.dng.data(), in.dng.size(), w, h, 0);
    benchmark::DoNotOptimize(px);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_orvo_raw_seconds = total / double(state.iterations());
}
BENCHMARK(BM_DecodeRaw24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same decode through orvo-raw-worker, as the editor runs it.
void BM_DecodeRaw24MPInWorker(benchmark::State& state) {
  Inputs& in = inputs();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto image = orvo::native::raw_worker::decode_raw(in.dng, RawToneMode::DisplayEncoded);
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_worker_raw_seconds = total / double(state.iterations());
  if (g_orvo_raw_seconds > 0) {
    state.counters["worker_overhead_ms"] = (g_worker_raw_seconds - g_orvo_raw_seconds) * 1000.0;
    state.counters["worker_over_in_process"] = g_worker_raw_seconds / g_orvo_raw_seconds;
  }
}
BENCHMARK(BM_DecodeRaw24MPInWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The fixed cost of one isolated operation: a worker identifying a small DNG.
void BM_WorkerIdentifySmallDng(benchmark::State& state) {
  nt::DngSpec desc;
  desc.width = 64;
  desc.height = 48;
  const std::vector<uint8_t> dng = nt::make_dng(desc);
  for (auto _ : state) {
    const auto id = orvo::native::raw_worker::identify_raw(dng);
    if (id.status != kRawUsable) state.SkipWithError("the worker did not identify the DNG");
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_WorkerIdentifySmallDng)->Unit(benchmark::kMillisecond)->UseRealTime();

// dcraw_emu with the same decode settings, writing its 16-bit PPM to
// /dev/null (process start and file read included).
void BM_DcrawEmuSameDng24MP(benchmark::State& state) {
  Inputs& in = inputs();
  if (std::system("command -v dcraw_emu >/dev/null 2>&1") != 0) {
    state.SkipWithError("dcraw_emu (libraw-bin) is not installed");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"dcraw_emu", "-w", "-o", "1", "-6", "-g", "2.4", "12.92",
                                     "-W", "-q", "0", "-b", "1.0", "-Z", "-", in.dng_path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "dcraw_emu", &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("dcraw_emu failed");
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&actions);
  }
  const double dcraw = total / double(state.iterations());
  if (g_orvo_raw_seconds > 0) state.counters["dcraw_emu_over_orvo"] = dcraw / g_orvo_raw_seconds;
  if (g_worker_raw_seconds > 0) state.counters["dcraw_emu_over_worker"] = dcraw / g_worker_raw_seconds;
}
BENCHMARK(BM_DcrawEmuSameDng24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
