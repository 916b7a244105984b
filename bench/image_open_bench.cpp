// Converting a 24 MP image from an AdobeRGB-like profile to sRGB at 8 and 16
// bits (megapixels per second), against tificc converting the same pixels as
// a TIFF in the same run (its time includes reading and writing the files).
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/image_open/icc_profile.h"

namespace {

namespace fs = std::filesystem;
namespace io = orvo::engine::image_open;

constexpr std::uint32_t kW = 6000, kH = 4000;

std::vector<std::uint8_t> adobe_like() {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<std::uint8_t> out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

void BM_ConvertToSrgbVersusTificc(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const std::size_t bps = bits / 8;
  const std::vector<std::uint8_t> profile = adobe_like();
  std::vector<std::uint8_t> rgba(std::size_t(kW) * kH * 4 * bps);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const bool have_tificc = std::system("command -v tificc >/dev/null 2>&1") == 0;
  const fs::path dir = fs::temp_directory_path() / ("orvo_open_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.tif").string(), out = (dir / "out.tif").string(),
                    icc = (dir / "in.icc").string();
  if (have_tificc) {
    std::ofstream(icc, std::ios::binary).write(reinterpret_cast<const char*>(profile.data()), profile.size());
    TIFF* t = TIFFOpen(in.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    for (std::uint32_t y = 0; y < kH; ++y) TIFFWriteScanline(t, &rgba[std::size_t(y) * kW * 4 * bps], y, 0);
    TIFFClose(t);
  }
  const std::string cmd = "tificc -t0 " + std::string(bits == 16 ? "-w16 " : "") + "-i'" + icc + "' -o'*sRGB' '" +
                          in + "' '" + out + "' >/dev/null 2>&1";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> px = rgba;
    auto parsed = io::parse_icc_profile(profile);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto ok = io::convert_pixels_to_srgb(*parsed, px, bits == 8 ? io::SampleDepth::Eight : io::SampleDepth::Sixteen);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) state.SkipWithError("conversion failed");
    if (have_tificc && std::system(cmd.c_str()) != 0) state.SkipWithError("tificc failed");
    const auto t2 = std::chrono::steady_clock::now();
    ours = std::chrono::duration<double>(t1 - t0).count();
    theirs = std::chrono::duration<double>(t2 - t1).count();
  }
  const double mp = double(kW) * kH / 1e6;
  state.counters["orvo_MP_per_s"] = ours > 0 ? mp / ours : 0;
  if (have_tificc) {
    state.counters["tificc_MP_per_s"] = theirs > 0 ? mp / theirs : 0;
    state.counters["tificc_over_orvo_time"] = ours > 0 ? theirs / ours : 0;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ConvertToSrgbVersusTificc)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
