# Shared helpers for every target of the tree.

function(qel_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endif()
endfunction()

# High warnings on our own code; errors when QEL_WERROR is on (CI).
function(qel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes>)
  if(QEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# qel_add_gtest(name [THREADS] SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [ENV VAR=value ...])
# One test executable, each of its tests registered with CTest. THREADS marks
# a program whose tests run threads or device processes: its tests carry the
# label "threads" and the target qel_threaded_tests builds it, for the
# ThreadSanitizer build.
function(qel_add_gtest name)
  cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  qel_warnings(${name})
  if(T_THREADS)
    list(APPEND T_LABELS threads)
    set_property(GLOBAL APPEND PROPERTY QEL_THREADED_TESTS ${name})
  endif()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 300 ${props})
endfunction()

# qel_threaded_window_test(target [TESTS name ...])
# A Qt window test program that runs threads or device processes: its tests
# (the one named after the target unless TESTS names them) carry the label
# "threads" and qel_threaded_tests builds it. Qt is not built with
# ThreadSanitizer, and the sanitizer takes what Qt's own threads do for races
# it cannot see the locks of; so in that build these tests neither stop nor
# fail at a report, and scripts/tsan-reports.py fails the run on any report
# that is not wholly Qt's own.
function(qel_threaded_window_test target)
  cmake_parse_arguments(W "" "" "TESTS" ${ARGN})
  if(NOT W_TESTS)
    set(W_TESTS ${target})
  endif()
  set_property(GLOBAL APPEND PROPERTY QEL_THREADED_TESTS ${target})
  foreach(test IN LISTS W_TESTS)
    set_property(TEST ${test} APPEND PROPERTY LABELS threads)
    if(QEL_TSAN)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        "TSAN_OPTIONS=string_append: halt_on_error=0 exitcode=0")
    endif()
  endforeach()
endfunction()

# qel_add_fuzzer(name SOURCES f.cpp ... LIBS lib ... CORPUS dir [SECONDS n] [DICT file])
# libFuzzer target, built only in the clang fuzz build; the test runs it for a
# bounded time on a scratch copy of the checked-in corpus, with the
# dictionary's words (a file beside the fuzzer's CMakeLists.txt) when given.
# Targets that write files keep them in lib/fuzz/fuzzscratch.h's private folder.
function(qel_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT QEL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  # A relative corpus folder lies beside the fuzzer's CMakeLists.txt; without
  # one the fuzzer starts from an empty corpus.
  if(F_CORPUS)
    get_filename_component(F_CORPUS "${F_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  else()
    set(F_CORPUS "${CMAKE_CURRENT_BINARY_DIR}/${name}-empty-corpus")
    file(MAKE_DIRECTORY "${F_CORPUS}")
  endif()
  set(dict "")
  if(F_DICT)
    get_filename_component(F_DICT "${F_DICT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(dict "-dict='${F_DICT}'")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/lib/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env bash -c
      "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${dict} '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# qel_add_benchmark(name SOURCES b.cpp ... LIBS lib ...)
# Google Benchmark program; the test only proves it runs (a short pass).
function(qel_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT QEL_BENCHMARKS OR QEL_SANITIZE)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  qel_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} ${B_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 600)
endfunction()
