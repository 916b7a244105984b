orvo_bench(orvo_export_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/export_bench.cpp
  LIBS orvo_engine_export)
