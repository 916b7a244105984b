# Bit-exact layer blending: a 2048 x 2048 straight-alpha source blended into a
# premultiplied accumulator by the "layer-blend" pipeline on the GPU (the
# software device when no GPU is present) beside the CPU kernel on all cores,
# for a legacy, a non-separable and a revision-2 mode.
if(TARGET orvo_gpu_executor AND TARGET orvo_engine_layers)
  orvo_bench(orvo_gpu_blend_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/gpu_blend_bench.cpp
             LIBS orvo_gpu_executor orvo_engine_layers)
endif()
