// Sidecar reading: the rows of a 1,000-layer sidecar from text and from a
// parsed value, and the duplicate-key probe over a 64 MiB sidecar that is
// mostly Base64 PNG text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "engine/layers/layer_record.h"
#include "engine/records/sidecar_probe.h"
#include "engine/render_contract/local_mask_rasters.h"

namespace {

namespace json = orvo::core::json;
namespace layers = orvo::engine::layers;
namespace records = orvo::engine::records;
namespace rc = orvo::engine::render_contract;

const std::string& layer_rows() {
  static const std::string doc = [] {
    std::vector<layers::SidecarLayer> rows;
    for (std::uint64_t i = 0; i < 1000; ++i) {
      layers::SidecarLayer row;
      row.index = i;
      row.name = "Layer " + std::to_string(i);
      row.tone.exposure_ev = 0.25f;
      row.tone.curves.assign(768, 0.5f);
      row.opacity = 0.8f;
      row.blend = layers::BlendMode::Multiply;
      if (i % 3 == 0) row.display_effects.shadow = layers::RasterShadow{{0, 0, 0, 0.5f}, 4, 2, 2};
      if (i % 5 == 0) {
        row.text = layers::TextSpec{
            "Text " + std::to_string(i), "Noto Sans",    24,           400, false, false,
            layers::TextAlign::left,     {0, 0, 0, 255}, std::nullopt, 10,  20,    {}};
      }
      rows.push_back(row);
    }
    return json::write_text(rows, {.pretty = true});
  }();
  return doc;
}

void BM_SidecarRowsFromText(benchmark::State& state) {
  const std::string& doc = layer_rows();
  for (auto _ : state) {
    auto r = json::read_text<std::vector<layers::SidecarLayer>>(doc);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SidecarRowsFromText)->Unit(benchmark::kMillisecond);

void BM_SidecarRowsFromValue(benchmark::State& state) {
  const std::string& doc = layer_rows();
  for (auto _ : state) {
    auto v = json::parse(doc);
    auto r = json::read_value<std::vector<layers::SidecarLayer>>(*v);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SidecarRowsFromValue)->Unit(benchmark::kMillisecond);

const std::string& big_sidecar() {
  static const std::string doc = [] {
    std::vector<rc::SidecarMaskRaster> rasters;
    std::string png(1 << 20, 'A');
    for (std::size_t i = 0; i < png.size(); ++i) {
      png[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7919) % 64];
    }
    for (std::uint64_t i = 0; i < 64; ++i) rasters.push_back({i + 1, 1024, 1024, png});
    return std::string(R"({"version":3,"opening":{"a":1},"layers":[],"local_mask_rasters":)") +
           json::write_text(rasters, {.pretty = true}) + "}";
  }();
  return doc;
}

void BM_SidecarProbe(benchmark::State& state) {
  const std::string& doc = big_sidecar();
  for (auto _ : state) {
    auto r = records::probe_sidecar_state_keys(doc, records::ProbeMode::state_section, "opening");
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SidecarProbe)->Unit(benchmark::kMillisecond);

}  // namespace
