# The develop on the CPU: the per-pixel tone chain per megapixel for a
# neutral record and for one with every stage on, on one thread and across
# all cores with oneTBB; the window develop of a 256 x 256 tile with a 17 x 17
# blur, and of a 4096 x 4096 image cut into 256 x 256 tiles on all cores,
# beside ImageMagick's Gaussian blur of the same 32-bit float TIFF.
find_package(TBB REQUIRED)
pkg_check_modules(ORVO_BENCH_RC_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
orvo_bench(orvo_render_contract_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/render_contract_bench.cpp
  LIBS orvo_engine_render_contract TBB::tbb PkgConfig::ORVO_BENCH_RC_TIFF)

# A develop slider on the GPU: one exposure change re-packs the settings and
# re-develops the visible 256 x 256 tiles of a 24 MP photo at fit in a
# 1440 x 900 view (encode, submit, wait), beside the CPU reference on all
# cores for the same tiles.
orvo_bench(orvo_render_contract_gpu_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/render_contract_gpu_bench.cpp
  LIBS orvo_engine_render_contract TBB::tbb)
