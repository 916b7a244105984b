# UI kit: baking the font atlas with every kit family at every kit size
# (the start-up cost the kit's fonts add), with the atlas size as counters.
if(TARGET orvo_app)
  orvo_bench(orvo_kit_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/kit_bench.cpp LIBS orvo_app)
endif()
