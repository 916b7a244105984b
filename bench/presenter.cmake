# Canvas presenter: one 1920 x 1080 frame of about 40 tiles on the GPU
# (the software device when no GPU is present).
if(TARGET orvo_engine_presenter)
  orvo_bench(presenter_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/presenter_bench.cpp LIBS orvo_engine_presenter)
  target_compile_options(presenter_bench PRIVATE -Wno-missing-field-initializers)
endif()
