# The engine pyramid of a 24 megapixel image (16-bit and 8-bit) beside the
# native engine's pyramid of the same 8-bit pixels and libvips' 2 x 2 shrink
# repeated to the same levels.
pkg_check_modules(ORVO_BENCH_PYRAMID_VIPS IMPORTED_TARGET vips)
if(TARGET orvo_engine_qor2)
  if(ORVO_BENCH_PYRAMID_VIPS_FOUND)
    orvo_bench(orvo_engine_pyramid_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/engine_pyramid_bench.cpp
               LIBS orvo_engine_qor2 orvo_native_engine PkgConfig::ORVO_BENCH_PYRAMID_VIPS)
    target_compile_definitions(orvo_engine_pyramid_bench PRIVATE ORVO_BENCH_HAVE_VIPS=1)
  else()
    orvo_bench(orvo_engine_pyramid_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/engine_pyramid_bench.cpp
               LIBS orvo_engine_qor2 orvo_native_engine)
  endif()
endif()
