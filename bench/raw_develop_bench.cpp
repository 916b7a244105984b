// raw_develop::develop on 24 MP frames (Bayer bilinear and directional,
// X-Trans) beside dcraw_emu -q 0 and -q 3 decoding the DNG of the same Bayer
// scene. Counters give dcraw_emu's time over ours (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/raw_develop/dng_scene.h"
#include "engine/raw_develop/raw_develop.h"
#include "engine/raw_develop/raw_source.h"
#include "engine/raw_develop/test_scene.h"

extern char** environ;

namespace {

using namespace orvo::engine::raw_develop;
using orvo::native::testing::DngLayout;
using orvo::native::testing::DngSpec;

DngSpec spec_24mp(DngLayout layout) {
  DngSpec desc;
  desc.layout = layout;
  desc.width = 6000;
  desc.height = 4000;
  desc.patch_size = 200;
  desc.with_preview = false;
  std::copy(testing::kTestCamera.begin(), testing::kTestCamera.end(), desc.color_matrix1.begin());
  return desc;
}

struct Inputs {
  orvo::native::testing::TempDir dir;
  std::string bayer_dng;
  RawSensorFrame bayer;
  RawSensorFrame xtrans;
  Inputs() {
    bayer_dng = (dir / "bayer24.dng").string();
    orvo::native::testing::write_dng(bayer_dng, spec_24mp(DngLayout::Bayer));
    bayer = testing::frame_from_dng_spec(spec_24mp(DngLayout::Bayer));
    xtrans = testing::frame_from_dng_spec(spec_24mp(DngLayout::XTrans));
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

std::map<std::string, double>& seconds() {
  static std::map<std::string, double> s;
  return s;
}

void run_develop(benchmark::State& state, const RawSensorFrame& frame, std::uint8_t demosaic, const char* key) {
  RawDevelopParams params;
  params.demosaic = demosaic;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = develop(frame, params);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().diagnostic().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->samples.data());
  }
  seconds()[key] = total / double(state.iterations());
}

void BM_DevelopBayerBilinear24MP(benchmark::State& state) { run_develop(state, inputs().bayer, 0, "bilinear"); }
BENCHMARK(BM_DevelopBayerBilinear24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DevelopBayerDirectional24MP(benchmark::State& state) { run_develop(state, inputs().bayer, 1, "directional"); }
BENCHMARK(BM_DevelopBayerDirectional24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DevelopXTrans24MP(benchmark::State& state) { run_develop(state, inputs().xtrans, 0, "xtrans"); }
BENCHMARK(BM_DevelopXTrans24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The 24 MP linear BT.2020 to oriented 16-bit sRGB encode of the RAW source
// decode (orientation 6, the rotated case).
void BM_EncodeSrgb16_24MP(benchmark::State& state) {
  DevelopedImage image;
  image.width = 6000;
  image.height = 4000;
  image.samples.resize(std::size_t{6000} * 4000 * 3);
  for (std::size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = float(i % 1000) / 1000.0f;
  for (auto _ : state) {
    auto out = encode_srgb16(image, 6);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(BM_EncodeSrgb16_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// dcraw_emu writing its 16-bit linear output to /dev/null (process start and
// file read included), quality from the benchmark argument.
void BM_DcrawEmuSameDng24MP(benchmark::State& state) {
  if (std::system("command -v dcraw_emu >/dev/null 2>&1") != 0) {
    state.SkipWithError("dcraw_emu (libraw-bin) is not installed");
    return;
  }
  const std::string quality = std::to_string(state.range(0));
  double total = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"dcraw_emu", "-w", "-q", quality, "-4", "-Z", "-", inputs().bayer_dng};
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
  for (const auto& [key, ours] : seconds()) {
    if (ours > 0) state.counters["dcraw_over_" + key] = dcraw / ours;
  }
}
BENCHMARK(BM_DcrawEmuSameDng24MP)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
