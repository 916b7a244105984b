orvo_bench(orvo_engine_owner_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/engine_owner_bench.cpp
  LIBS orvo_engine_owner)
