orvo_bench(orvo_i18n_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/i18n_bench.cpp
  LIBS orvo_app_core)
