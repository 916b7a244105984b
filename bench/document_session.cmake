# A document command and the snapshot after it on a large layered document,
# with a count of the large allocations the command makes.
orvo_bench(orvo_document_session_bench
  SOURCES ${PROJECT_SOURCE_DIR}/bench/document_session_bench.cpp
  LIBS orvo_engine_document)
# The counting operator new hands out malloc memory, which GCC cannot match
# to the operator delete that frees it.
set_source_files_properties(${PROJECT_SOURCE_DIR}/bench/document_session_bench.cpp
  PROPERTIES COMPILE_OPTIONS "-Wno-mismatched-new-delete")
