# The pure checks every edit and render passes: the develop geometry's source
# window per tile and the admission of a perspective matrix.
orvo_bench(orvo_engine_checks_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/engine_checks_bench.cpp
  LIBS orvo_engine_geometry orvo_engine_limits)
