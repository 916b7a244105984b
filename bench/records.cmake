orvo_bench(orvo_records_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/records_bench.cpp ${PROJECT_SOURCE_DIR}/bench/sidecar_bench.cpp
  LIBS orvo_engine_render_contract orvo_engine_layers nlohmann_json::nlohmann_json)
