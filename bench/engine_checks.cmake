# The pure checks every edit and render passes: the develop parameter
# validation (64^3 LUT), the develop geometry's source window per tile and the
# admission of a perspective matrix.
orvo_bench(orvo_engine_checks_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/engine_checks_bench.cpp
  LIBS orvo_engine_geometry orvo_engine_limits orvo_engine_render_contract)
