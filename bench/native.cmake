# Native image engine: pyramid and histogram, JPEG encode and RAW decode of
# 24 MP images, with LibRaw's dcraw_emu on the same DNG for comparison.
if(TARGET orvo_native_engine AND TARGET orvo_native_test_support)
  orvo_bench(orvo_native_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/native_bench.cpp
    LIBS orvo_native_engine orvo_native_test_support)
endif()
