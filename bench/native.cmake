# Native image engine: pyramid and histogram, JPEG encode and RAW decode of
# 24 MP images (in process and through the RAW worker), with LibRaw's
# dcraw_emu on the same DNG for comparison.
if(TARGET orvo_native_engine AND TARGET orvo_native_test_support AND TARGET orvo_native_worker)
  orvo_bench(orvo_native_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/native_bench.cpp
    LIBS orvo_native_engine orvo_native_worker orvo_native_test_support)
  add_dependencies(orvo_native_bench orvo-raw-worker)
endif()
