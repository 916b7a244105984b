// Reading develop parameter records: 1,000 records with five local masks each,
// read from text and from a parsed value, against nlohmann-json parsing the
// same bytes (parse only, the yardstick).

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "engine/render_contract/params.h"

namespace {

namespace json = orvo::core::json;
namespace rc = orvo::engine::render_contract;

rc::RenderContractParams make_record(std::uint64_t i) {
  rc::RenderContractParams p;
  p.temperature = static_cast<float>(i % 200) - 100.0f;
  p.exposure_ev = 0.25f;
  p.curves.assign(768, 0.5f);
  p.develop.clarity = 12.5f;
  p.colour_grading = rc::ColourGradingParams{1, {30, 0.5f}, {120, 0.25f}, {240, 0.1f}, 40, 10};
  for (std::uint64_t m = 0; m < 5; ++m) {
    rc::LocalMask mask;
    mask.id = i * 10 + m + 1;
    mask.feather = 0.25f;
    mask.name = "Mask \"" + std::to_string(m) + "\"";
    switch (m % 3) {
      case 0:
        mask.shape = rc::RadialShape<rc::MaskFamily>{{0.5f, 0.4f}, {0.2f, 0.3f}};
        break;
      case 1:
        mask.shape = rc::LinearShape<rc::MaskFamily>{{0.0f, 0.1f}, {1.0f, 0.9f}};
        break;
      default: {
        rc::CompositeShape c{1, {6000, 4000}, 3, {}};
        rc::LocalMaskComponent comp;
        comp.id = 1;
        comp.operation = rc::LocalMaskOperation::subtract;
        comp.shape =
            rc::RasterShape<rc::ComponentFamily>{{77, 600, 400, rc::RasterMaskOrigin::ai_subject}};
        c.components = {comp, comp};
        mask.shape = c;
      }
    }
    mask.adjustments = {0.5f, -10, 3, 15, -20};
    p.local_masks.push_back(mask);
  }
  return p;
}

const std::string& document() {
  static const std::string doc = [] {
    std::vector<rc::RenderContractParams> records;
    for (std::uint64_t i = 0; i < 1000; ++i) records.push_back(make_record(i));
    return json::write_text(records);
  }();
  return doc;
}

void BM_RecordsFromText(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto r = json::read_text<std::vector<rc::RenderContractParams>>(doc);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_RecordsFromText)->Unit(benchmark::kMillisecond);

// Parsing into a value tree and reading the records from it.
void BM_RecordsFromValue(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = json::parse(doc);
    auto r = json::read_value<std::vector<rc::RenderContractParams>>(*v);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_RecordsFromValue)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
