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
