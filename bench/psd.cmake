orvo_bench(orvo_psd_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/psd_bench.cpp LIBS orvo_psd)
