# Raw-text probes of a companion sidecar over a 300 MB generated sidecar,
# against the strict reader and Python's json.load. Run as a slow test.
orvo_bench(orvo_companion_sidecar_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/companion_sidecar_bench.cpp
  LIBS orvo_engine_layers orvo_engine_records)
add_test(NAME bench.companion_sidecar COMMAND orvo_companion_sidecar_bench --benchmark_min_time=0.5)
set_tests_properties(bench.companion_sidecar PROPERTIES LABELS slow)
