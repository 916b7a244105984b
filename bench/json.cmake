orvo_bench(orvo_json_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/json_bench.cpp
  LIBS orvo_core nlohmann_json::nlohmann_json)
