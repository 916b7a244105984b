# GPU layer benchmarks (run on the software device when no GPU is present).
if(TARGET orvo_gpu_imgui)
  include(${PROJECT_SOURCE_DIR}/src/gpu/shaders.cmake)
  orvo_bench(gpu_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/gpu_bench.cpp LIBS orvo_gpu orvo_gpu_imgui)
  target_compile_options(gpu_bench PRIVATE -Wno-missing-field-initializers)
  orvo_gpu_shaders(gpu_bench FILES ${PROJECT_SOURCE_DIR}/src/gpu/shaders/bench_scale.comp)
endif()
