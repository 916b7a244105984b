// Translation lookup: a base-table hit (no lock), a registered-table hit (read
// lock after the base miss) and a miss that walks the whole chain.

#include <benchmark/benchmark.h>

#include <string>

#include "app_core/i18n/app_tables.h"
#include "app_core/i18n/i18n.h"

namespace {

using orvo::i18n::Language;

void ensure_tables() {
  static const bool registered = [] {
    (void)orvo::i18n::register_extra_table(orvo::app_core::restart_table_json());
    (void)orvo::i18n::register_extra_table(orvo::app_core::pane_table_json());
    (void)orvo::i18n::register_extra_table(orvo::app_core::migration_table_json());
    return true;
  }();
  (void)registered;
}

void BM_BaseHit(benchmark::State& state) {
  ensure_tables();
  for (auto _ : state) {
    std::string text = orvo::i18n::translate_in(Language::English, "files.readOnlyVolume");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BaseHit);

void BM_RegisteredHit(benchmark::State& state) {
  ensure_tables();
  for (auto _ : state) {
    std::string text = orvo::i18n::translate_in(Language::Malay, "pane.split.nav_linked_tip");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RegisteredHit);
BENCHMARK(BM_RegisteredHit)->Threads(4);

void BM_Miss(benchmark::State& state) {
  ensure_tables();
  for (auto _ : state) {
    std::string text = orvo::i18n::translate_in(Language::TraditionalChinese, "topbar.file");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Miss);

void BM_TranslateWithPlaceholder(benchmark::State& state) {
  ensure_tables();
  for (auto _ : state) {
    std::string text = orvo::i18n::translate_with("files.readOnlyVolume", {{"name", "IMG_0001.CR3"}});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TranslateWithPlaceholder);

}  // namespace
