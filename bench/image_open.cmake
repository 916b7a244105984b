orvo_bench(orvo_image_open_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/image_open_bench.cpp
  LIBS orvo_engine_image_open)
