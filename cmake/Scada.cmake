# Build conventions shared by every module: warnings, sanitizers, and the
# helpers that add a module's tests, benchmarks and fuzz targets.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

set(SCADA_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports std::string operations inlined at -O3 as overlapping
  # copies (a false positive of its -Wrestrict).
  list(APPEND SCADA_WARNINGS -Wshadow=local -Wno-restrict)
else()
  list(APPEND SCADA_WARNINGS -Wshadow-uncaptured-local)
endif()
if(SCADA_WERROR)
  list(APPEND SCADA_WARNINGS -Werror)
endif()

# Debug builds check the standard library's preconditions (an index past
# the end, front() of an empty container) and abort where one is broken.
add_compile_definitions($<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
# Release builds are hardened: the checked forms of the C library's buffer
# functions, and a canary in every frame that holds an array.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
endif()

if(SCADA_SANITIZE)
  add_compile_options(-fsanitize=${SCADA_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SCADA_SANITIZE})
endif()

if(SCADA_FUZZ)
  # Every library is instrumented for coverage; only the fuzz targets link
  # libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)

# Unity builds: with SCADA_UNITY a target's sources are compiled a batch at
# a time, each batch one translation unit, so that the headers they share
# are parsed once a batch. The sources of one target must then keep their
# file-local names apart (a batch of 0 puts a whole target in one unit,
# which shows every clash). NO_UNITY leaves a target out.
set(SCADA_UNITY_BATCH 16 CACHE STRING "Sources in one unit of a unity build")
function(scada_unity name no_unity)
  if(SCADA_UNITY AND NOT no_unity)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${SCADA_UNITY_BATCH})
    # g++ warns of a class that holds a file-local type unless the class is
    # defined in the main file, which a source included in a batch no
    # longer is.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# scada_library(name SOURCES ... DEPS ... [NO_UNITY]): one module, warnings
# on.
function(scada_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${SCADA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  scada_unity(${name} "${ARG_NO_UNITY}")
endfunction()

# A binary of "unit" or "ui" tests is one CTest test unless SCADA_TEST_CASES
# is on: its cases run in one process, where a process of their own would
# cost more than most cases do (a start and an exit of a sanitized binary
# take more CPU than the whole binary's cases). The cases of "e2e" binaries,
# which start processes and wait on them, are CTest tests of their own
# always, so that they run side by side.
option(SCADA_TEST_CASES
       "Make each case of the unit and toolkit tests a CTest test of its own (ctest -R <case>)" ON)

# scada_test(name SOURCES ... DEPS ... [LABELS unit|e2e|ui] [MAIN library]
# [NO_UNITY]): a GoogleTest binary; CTest lists its cases one by one, or runs
# it whole (above). The ThreadSanitizer build runs the "unit" tests and builds
# no others (SCADA_THREADED_ONLY); "e2e" tests start real processes; "ui"
# tests run the client's toolkit on Qt. (One label per binary: a list does not
# survive the test discovery of CMake 3.25.) MAIN replaces GoogleTest's own
# main.
function(scada_test name)
  if(NOT SCADA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_UNITY" "TIMEOUT;MAIN" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(SCADA_THREADED_ONLY AND NOT "unit" IN_LIST ARG_LABELS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${SCADA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${ARG_MAIN})
  # Where the tests find the scripts and files of the tree (__FILE__ may be
  # relative under the compiler cache).
  target_compile_definitions(${name} PRIVATE SCADA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  scada_unity(${name} "${ARG_NO_UNITY}")
  if(NOT SCADA_TEST_CASES AND NOT "e2e" IN_LIST ARG_LABELS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
    return()
  endif()
  include(GoogleTest)
  # The labels are set by a file of our own read after the discovered tests':
  # a list handed through the discovery's PROPERTIES loses its separators.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# scada_ui_test(name SOURCES ... DEPS ...): a GoogleTest binary of the
# client's toolkit, labelled "ui". Its main (client/qt) owns the
# QApplication on the offscreen platform with a private settings folder. The
# ThreadSanitizer build skips these (Qt is not instrumented): without Qt it
# adds nothing.
function(scada_ui_test name)
  if(SCADA_QT)
    scada_test(${name} ${ARGN} LABELS ui MAIN client_ui_test_main)
  endif()
endfunction()

# scada_benchmark(name SOURCES ... DEPS ...): a Google Benchmark binary.
function(scada_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${SCADA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()

# scada_fuzzer(name SOURCES ... DEPS ... [CORPUS dir]): a libFuzzer target;
# CTest runs it briefly over its corpus with the label "fuzz", for
# SCADA_FUZZ_SECONDS (configure with a larger figure to fuzz longer). The
# target `fuzzers` builds them all (and only what they link).
set(SCADA_FUZZ_SECONDS 5 CACHE STRING "Seconds that CTest runs each fuzz target")
function(scada_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  target_compile_options(${name} PRIVATE ${SCADA_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(corpus_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  set(seed_args)
  if(ARG_CORPUS)
    set(seed_args "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${SCADA_FUZZ_SECONDS} -timeout=10
                   -rss_limit_mb=2048 ${corpus_dir} ${seed_args})
  math(EXPR timeout "${SCADA_FUZZ_SECONDS} * 2 + 100")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
  file(MAKE_DIRECTORY ${corpus_dir})
endfunction()
