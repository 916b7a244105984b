# The develop on the CPU: the per-pixel tone chain per megapixel for a
# neutral record and for one with every stage on, on one thread and across
# all cores with oneTBB.
find_package(TBB REQUIRED)
orvo_bench(orvo_render_contract_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/render_contract_bench.cpp
  LIBS orvo_engine_render_contract TBB::tbb)
