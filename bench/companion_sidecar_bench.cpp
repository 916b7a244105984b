// Raw-text probes of a companion sidecar over a 300 MB sidecar that is mostly
// Base64 PNG text, against building a value with the strict reader and
// against Python's json.load on the same text (timed inside Python, so its
// start-up is not counted). Throughput is reported as bytes per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/json/reader.h"
#include "engine/layers/layered/sidecar/probes.h"
#include "engine/records/sidecar_probe.h"

namespace {

namespace json = orvo::core::json;
namespace sc = orvo::engine::layers::sidecar;
namespace records = orvo::engine::records;

constexpr std::size_t target_bytes = 300u << 20;

const std::string& sidecar_text() {
  static const std::string text = [] {
    std::string png(1u << 20, 'A');
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint32_t state = 12345;
    for (char& c : png) {
      state = state * 1664525u + 1013904223u;
      c = alphabet[state >> 26];
    }
    std::string s = R"({"version": 6, "psd_sha256": ")" + std::string(64, 'a') +
                    R"(", "layers": [], "local_mask_rasters": [)";
    for (std::size_t i = 0; s.size() < target_bytes; ++i) {
      if (i) s += ",";
      s += R"({"resource_id": )" + std::to_string(i) + R"(, "width": 4000, "height": 3000, "png_base64": ")" +
           png + "\"}";
    }
    s += R"(], "retouch": {"spots": []}})";
    return s;
  }();
  return text;
}

void BM_HasTopLevelKey(benchmark::State& state) {
  const std::string& text = sidecar_text();
  for (auto _ : state) benchmark::DoNotOptimize(sc::json_has_top_level_key(text, "hdr_merge"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HasTopLevelKey)->Unit(benchmark::kMillisecond);

void BM_TopLevelIntegerTexts(benchmark::State& state) {
  const std::string& text = sidecar_text();
  for (auto _ : state) benchmark::DoNotOptimize(sc::json_top_level_integer_texts(text, "version"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TopLevelIntegerTexts)->Unit(benchmark::kMillisecond);

void BM_ProbeStateKeys(benchmark::State& state) {
  const std::string& text = sidecar_text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(records::probe_sidecar_state_keys(text, records::ProbeMode::state_section, "opening"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProbeStateKeys)->Unit(benchmark::kMillisecond);

void BM_StrictReaderValue(benchmark::State& state) {
  const std::string& text = sidecar_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse_strict(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReaderValue)->Unit(benchmark::kMillisecond);

// Python's json.load of the same text from a temporary file; the time is the
// one Python measures around the load.
void BM_PythonJsonLoad(benchmark::State& state) {
  const std::string& text = sidecar_text();
  char path[] = "/tmp/orvo_sidecar_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  std::FILE* f = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  const std::string command = std::string("/usr/bin/python3 -c 'import json,sys,time; h=open(sys.argv[1]); "
                                          "t=time.perf_counter(); json.load(h); print(time.perf_counter()-t)' ") +
                              path;
  for (auto _ : state) {
    std::FILE* p = popen(command.c_str(), "r");
    double seconds = -1;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) pclose(p);
    if (seconds < 0) {
      state.SkipWithError("python3 did not run");
      break;
    }
    state.SetIterationTime(seconds);
  }
  unlink(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PythonJsonLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
