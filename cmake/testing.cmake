# Test helpers. On the win32 build every test runs under Wine, inside one
# prefix and one virtual display that the "wine" fixture starts once per
# test run and always stops at its end.

set(KES_WINE_DIR ${CMAKE_BINARY_DIR}/wine)

# kes_add_gtest(NAME SOURCES... [LIBS ...]): a GoogleTest program linked with
# the bootstrap library, registered as one test.
function(kes_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kesboot GTest::gtest_main ${T_LIBS})
  target_compile_options(${name} PRIVATE ${KES_WARNINGS})
  if(WIN32)
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  kes_wine_test_properties(${name})
endfunction()

# kes_add_wine_script(NAME SCRIPT [TIMEOUT s] [LOCK resource]): a Python
# scenario test under Wine (win32 build only). The script gets the build's
# bin directory and source directory in its environment.
function(kes_add_wine_script name script)
  cmake_parse_arguments(T "" "TIMEOUT" "LOCKS" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  kes_wine_test_properties(${name})
endfunction()

function(kes_wine_test_properties name)
  if(WIN32)
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wine
      ENVIRONMENT "KES_WINE_DIR=${KES_WINE_DIR};KES_BIN=${CMAKE_BINARY_DIR}/bin;KES_SOURCE=${PROJECT_SOURCE_DIR};KES_BUILD=${CMAKE_BINARY_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/wine;PYTHONDONTWRITEBYTECODE=1")
  endif()
endfunction()

# kes_add_fuzz(SUITE SOURCES... [HELPERS files...] [LIBS libraries...]
#              [MAX_LEN bytes] [SECONDS s] [SEEDS dirs...]): on the host-fuzz
# build, the libFuzzer target SUITE_fuzz and its short bounded run
# SUITE_fuzz_short over tests/SUITE/corpus and the SEEDS folders
# (scripts/fuzz/target.sh runs longer ones). SOURCES are
# traced for coverage; HELPERS and LIBS are sanitized but not traced, so that
# the fuzzer follows the parsers, not the text helpers beneath them. The
# target finds its scratch folder in SUITE_FUZZ_SCRATCH.
function(kes_add_fuzz suite)
  if(NOT KES_FUZZ OR WIN32)
    return()
  endif()
  cmake_parse_arguments(F "" "MAX_LEN;SECONDS" "HELPERS;LIBS;SEEDS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 15)
  endif()
  set(target ${suite}_fuzz)
  set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -g)
  add_executable(${target} ${F_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bootstrap)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${flags})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(F_HELPERS)
    add_library(${target}_helpers STATIC ${F_HELPERS})
    target_include_directories(${target}_helpers PRIVATE ${PROJECT_SOURCE_DIR}/bootstrap)
    target_compile_options(${target}_helpers PRIVATE ${flags})
    target_link_libraries(${target} PRIVATE ${target}_helpers)
  endif()
  if(F_LIBS)
    target_link_libraries(${target} PRIVATE ${F_LIBS})
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  file(MAKE_DIRECTORY ${dir}/fuzz-corpus ${dir}/fuzz-scratch ${dir}/fuzz-artifacts)
  string(TOUPPER ${suite} upper)
  # New inputs go to the first folder, the build's own; the seeds stay as they are.
  set(seeds ${F_SEEDS})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    list(PREPEND seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  add_test(NAME ${target}_short
    COMMAND ${CMAKE_COMMAND} -E env ${upper}_FUZZ_SCRATCH=${dir}/fuzz-scratch
            $<TARGET_FILE:${target}> -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048
            -max_len=${F_MAX_LEN} -close_fd_mask=3 -print_final_stats=1
            -artifact_prefix=${dir}/fuzz-artifacts/ ${dir}/fuzz-corpus ${seeds})
  set_tests_properties(${target}_short PROPERTIES TIMEOUT 120)
endfunction()
