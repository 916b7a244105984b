# Layer pixels: the blend kernel over a 4096 x 4096 float accumulator (one
# thread and oneTBB bands) against a memcpy of the same traffic and libvips'
# vips_composite2; the 16-to-8-bit dithered conversion; global and soft fills.
pkg_check_modules(ORVO_BENCH_VIPS IMPORTED_TARGET vips)
if(ORVO_BENCH_VIPS_FOUND)
  orvo_bench(orvo_layers_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/layers_bench.cpp
             LIBS orvo_engine_layers PkgConfig::ORVO_BENCH_VIPS)
  target_compile_definitions(orvo_layers_bench PRIVATE ORVO_BENCH_HAVE_VIPS=1)
else()
  orvo_bench(orvo_layers_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/layers_bench.cpp LIBS orvo_engine_layers)
endif()
# The layered document: the whole-raster reducer of a 24 MP U16 layer on one
# and eight workers beside libvips' 4 x 4 shrink, and a cached reduced window
# refreshed after one tile edit beside its full recomputation.
if(ORVO_BENCH_VIPS_FOUND)
  orvo_bench(orvo_layered_document_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/layered_document_bench.cpp
             LIBS orvo_engine_layers PkgConfig::ORVO_BENCH_VIPS)
  target_compile_definitions(orvo_layered_document_bench PRIVATE ORVO_BENCH_HAVE_VIPS=1)
else()
  orvo_bench(orvo_layered_document_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/layered_document_bench.cpp
             LIBS orvo_engine_layers)
endif()
# The CPU layer composite of ten 1024 x 1024 layers in ten modes beside a
# memcpy of their bytes and ImageMagick's convert; the CPU photo preview at
# 4096 x 4096.
pkg_check_modules(ORVO_BENCH_STB IMPORTED_TARGET stb)
if(ORVO_BENCH_STB_FOUND)
  orvo_bench(orvo_layer_composite_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/layer_composite_bench.cpp
             LIBS orvo_engine_layers PkgConfig::ORVO_BENCH_STB)
endif()
