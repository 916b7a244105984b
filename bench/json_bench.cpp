// Strict JSON reading of a generated ~1 MB document: our reader against
// nlohmann-json's parser on the same bytes (the yardstick).

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace {

// Records of the kind the program stores: names, identifiers, flags, float
// parameters, small integer lists, nested objects; no nulls (the strict reader
// refuses them).
std::string make_document(std::size_t target_bytes) {
  std::string s = "{\"schema\": 3, \"layers\": [\n";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; s.size() < target_bytes; ++i) {
    if (i) s += ",\n";
    const double a = static_cast<double>(next() % 2000001) / 1000.0 - 1000.0;
    const double b = static_cast<double>(next() % 1000) / 7.0;
    s += "  {\"id\": " + std::to_string(i) + ", \"name\": \"Layer " + std::to_string(i) +
         " \\u00e9t\\u00e9\", \"visible\": " + ((next() & 1) ? "true" : "false") +
         ", \"opacity\": " + orvo::core::json::float_text(b) + ", \"offset\": [" + std::to_string(next() % 8000) +
         ", -" + std::to_string(next() % 8000) + "], \"tone\": {\"exposure\": " +
         orvo::core::json::float_text(a) + ", \"contrast\": " + orvo::core::json::float_text(a / 3) +
         ", \"hsl\": [[0.5, -2.25, 1e-3], [1, 2, 3]], \"blend\": \"multiply\"}, \"sha\": \"" +
         std::string(64, "0123456789abcdef"[i % 16]) + "\"}";
  }
  s += "\n]}";
  return s;
}

const std::string& document() {
  static const std::string doc = make_document(1 << 20);
  return doc;
}

void BM_OrvoStrict(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = orvo::core::json::parse_strict(doc);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_OrvoStrict)->Unit(benchmark::kMillisecond);

void BM_OrvoOrdinary(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = orvo::core::json::parse(doc);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_OrvoOrdinary)->Unit(benchmark::kMillisecond);

void BM_Nlohmann(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
