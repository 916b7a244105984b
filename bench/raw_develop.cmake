# The CPU RAW develop of 24 MP Bayer and X-Trans frames, with LibRaw's
# dcraw_emu on the DNG of the same scene in the same run.
if(TARGET orvo_engine_raw_develop AND TARGET orvo_native_test_support)
  orvo_bench(orvo_raw_develop_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/raw_develop_bench.cpp
    LIBS orvo_engine_raw_develop orvo_native_test_support)
endif()
