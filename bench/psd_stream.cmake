orvo_bench(orvo_psd_stream_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/psd_stream_bench.cpp
  LIBS orvo_engine_codecs orvo_app_core)
