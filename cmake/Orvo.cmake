# Component helpers shared by every folder under src/.

find_program(ORVO_CCACHE ccache)
if(ORVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVO_CCACHE})
endif()

add_library(orvo_options INTERFACE)
target_compile_options(orvo_options INTERFACE
  -Wall -Wextra
  # Reproducible floating point: no contraction into fma, no fast-math.
  -ffp-contract=off -fno-fast-math)
target_compile_definitions(orvo_options INTERFACE
  ORVO_VERSION="${PROJECT_VERSION}"
  ORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 warns on valid std::expected/variant uses at -O2.
  target_compile_options(orvo_options INTERFACE -Wno-maybe-uninitialized)
endif()

# Sanitizer builds: undefined behaviour ends the program instead of scrolling
# past, and every test runs with the leak suppressions of system libraries
# (ORVO_TEST_ENVIRONMENT, a CTest ENVIRONMENT_MODIFICATION entry; options the
# caller already set in LSAN_OPTIONS come after it and win).
set(ORVO_TEST_ENVIRONMENT "")
if(ORVO_SANITIZE)
  target_compile_options(orvo_options INTERFACE -fsanitize=${ORVO_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(orvo_options INTERFACE -fsanitize=${ORVO_SANITIZE})
  if(ORVO_SANITIZE MATCHES "undefined")
    target_compile_options(orvo_options INTERFACE -fno-sanitize-recover=undefined)
  endif()
  set(ORVO_TEST_ENVIRONMENT "LSAN_OPTIONS=path_list_prepend:suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
endif()
if(ORVO_SANITIZE MATCHES "address")
  add_library(orvo_keep_libraries_loaded SHARED ${CMAKE_CURRENT_LIST_DIR}/keep_libraries_loaded.c)
  target_link_libraries(orvo_options INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--push-state,--no-as-needed;orvo_keep_libraries_loaded;-Wl,--pop-state>")
endif()

# orvo_apply_test_environment(): gives the sanitizer environment above to every
# test the calling folder added with add_test so far. Component folders get it
# at their end by themselves; other folders with tests call it last.
function(orvo_apply_test_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests AND ORVO_TEST_ENVIRONMENT)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${ORVO_TEST_ENVIRONMENT})
  endif()
endfunction()

if(ORVO_FUZZ)
  target_compile_options(orvo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(orvo_options INTERFACE -fsanitize=address,undefined)
  add_custom_target(orvo_fuzzers)
endif()

# orvo_component(<name> [DEPS targets...] [TEST_DEPS targets...] [EXCLUDE files...])
#
# Builds the static library orvo_<name> from every .cpp below the calling folder,
# except *_test.cpp (one GoogleTest program orvo_<name>_tests), *_fuzz.cpp (one
# libFuzzer program each, only when ORVO_FUZZ is on) and the EXCLUDE list.
function(orvo_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all_cpp CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_srcs)
  set(test_srcs)
  set(fuzz_srcs)
  foreach(f IN LISTS all_cpp)
    get_filename_component(base ${f} NAME)
    if(base IN_LIST ARG_EXCLUDE)
      continue()
    elseif(base MATCHES "_test\\.cpp$")
      list(APPEND test_srcs ${f})
    elseif(base MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_srcs ${f})
    else()
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()

  set(lib orvo_${name})
  if(lib_srcs)
    add_library(${lib} STATIC ${lib_srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC orvo_options ${ARG_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE orvo_options ${ARG_DEPS})
  endif()

  if(test_srcs AND ORVO_BUILD_TESTS AND NOT ORVO_FUZZ)
    add_executable(${lib}_tests ${test_srcs})
    target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    set(test_properties LABELS ${name})
    if(ORVO_TEST_ENVIRONMENT)
      list(APPEND test_properties ENVIRONMENT_MODIFICATION "${ORVO_TEST_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${lib}_tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ${test_properties})
  endif()
  if(ORVO_TEST_ENVIRONMENT)
    cmake_language(DEFER CALL orvo_apply_test_environment)
  endif()

  if(fuzz_srcs AND ORVO_FUZZ)
    foreach(f IN LISTS fuzz_srcs)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE ${lib} ${ARG_TEST_DEPS})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      add_dependencies(orvo_fuzzers ${fname})
      set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${fname})
      add_test(NAME fuzz.${fname}
        COMMAND ${fname} -max_total_time=${ORVO_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
                ${CMAKE_CURRENT_BINARY_DIR}/corpus_${fname})
      set_tests_properties(fuzz.${fname} PROPERTIES LABELS fuzz)
      file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/corpus_${fname})
      if(EXISTS ${corpus})
        file(GLOB seeds ${corpus}/*)
        file(COPY ${seeds} DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/corpus_${fname})
      endif()
    endforeach()
  endif()
endfunction()

# orvo_bench(<name> SOURCES files... LIBS targets...): one Google Benchmark program.
function(orvo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# orvo_embed(<target> SYMBOL <name> FILE <path>)
#
# Compiles the file's bytes into <target>. C++ code declares
#   extern "C" const unsigned char <name>[]; extern "C" const unsigned long <name>_size;
# or includes "core/embed.h" and uses ORVO_EMBEDDED(<name>) for a std::string_view.
function(orvo_embed target)
  cmake_parse_arguments(ARG "" "SYMBOL;FILE" "" ${ARGN})
  get_filename_component(abs ${ARG_FILE} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${ARG_SYMBOL}.cpp)
  file(WRITE ${out}.in
"// Generated: embeds ${abs}\n"
"__asm__(\".section .rodata\\n\"\n"
"        \".global ${ARG_SYMBOL}\\n\"\n"
"        \".balign 16\\n\"\n"
"        \"${ARG_SYMBOL}:\\n\"\n"
"        \".incbin \\\"${abs}\\\"\\n\"\n"
"        \"${ARG_SYMBOL}_end:\\n\"\n"
"        \".byte 0\\n\"\n"
"        \".global ${ARG_SYMBOL}_size\\n\"\n"
"        \".balign 8\\n\"\n"
"        \"${ARG_SYMBOL}_size:\\n\"\n"
"        \".quad ${ARG_SYMBOL}_end - ${ARG_SYMBOL}\\n\"\n"
"        \".previous\\n\");\n")
  configure_file(${out}.in ${out} COPYONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${abs})
  target_sources(${target} PRIVATE ${out})
endfunction()
