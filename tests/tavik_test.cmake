# tavik_test() and the test support it links, for the project's tests and
# for the small fixture project that checks how CTest counts a run
# (tests/run/skip_counting.sh). Needs GoogleTest found and GoogleTest's
# module included.
set(TAVIK_TEST_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVIK_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/support)

# Test waits are scaled at run time (tests/support/testwait.h:
# TAVIK_TEST_WAIT_SCALE, 3 by default in a sanitizer build); CTest's time
# limits follow the default.
if(SANITIZE)
  set(TAVIK_TEST_TIMEOUT 900)
else()
  set(TAVIK_TEST_TIMEOUT 300)
endif()

# Linked into every test: the report printed at a test's first failure
# (a capture of the private X screen, the last lines of its programs), and
# the main() that exits with 77 when cases skipped and none failed.
add_library(tavik_testsupport OBJECT ${TAVIK_TEST_SUPPORT_DIR}/failurereport.cpp
                                     ${TAVIK_TEST_SUPPORT_DIR}/testmain.cpp)
target_include_directories(tavik_testsupport PRIVATE ${TAVIK_TEST_SUPPORT_DIR})
target_link_libraries(tavik_testsupport PRIVATE GTest::gtest)

# tavik_test(NAME [DISPLAY] [DISPLAY_CASES FILTER] [NOT_SANITIZED FILTER]
# SOURCES... LIBS ...): one GoogleTest binary, its cases registered with
# CTest one by one. Fixtures next to the tests are found through the
# TAVIK_TEST_DATA definition (the test's source folder).
# DISPLAY: the cases open windows, start Xvfb or libVLC, and hold the
# "display" resource lock, so no two such cases run at the same time;
# DISPLAY_CASES marks only the cases a gtest filter selects.
# NOT_SANITIZED leaves the cases a gtest filter selects out of a sanitizer
# build (DISPLAY tests only): cases that measure the program on a loaded
# machine, which the sanitizers' own slowness would only blur.
function(tavik_test name)
  cmake_parse_arguments(T "DISPLAY" "DISPLAY_CASES;NOT_SANITIZED" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavik_testsupport GTest::gtest GTest::gmock)
  # Test code drives the libraries and seldom loops: unoptimised, it
  # compiles in half the time (GoogleTest's macros are costly to optimise,
  # above all with the sanitizers), and the libraries stay optimised.
  target_compile_options(${name} PRIVATE -O0)
  # Header-only helpers that engine and application tests share.
  target_include_directories(${name} PRIVATE ${TAVIK_TEST_SUPPORT_DIR})
  target_compile_definitions(${name} PRIVATE TAVIK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A case that skipped (tests/support/needs.h) exits with 77
  # (support/testmain.cpp) and is reported by CTest as skipped, not passed;
  # any other code but 0 is a failure, whatever the output says.
  set(props TIMEOUT ${TAVIK_TEST_TIMEOUT} SKIP_RETURN_CODE 77)
  if(T_DISPLAY AND SANITIZE AND T_NOT_SANITIZED)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_NOT_SANITIZED}"
                         PROPERTIES ${props} RESOURCE_LOCK display)
  elseif(T_DISPLAY)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props} RESOURCE_LOCK display)
  elseif(T_DISPLAY_CASES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_DISPLAY_CASES}"
                         PROPERTIES ${props} RESOURCE_LOCK display)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_DISPLAY_CASES}" PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
  # After each discovery (POST_BUILD commands run in the order added).
  get_property(lists TARGET ${name} PROPERTY CTEST_DISCOVERED_TEST_COUNTER)
  foreach(i RANGE 1 ${lists})
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} "-DFILE=${CMAKE_CURRENT_BINARY_DIR}/${name}[${i}]_tests.cmake"
                               -P ${TAVIK_TEST_CMAKE_DIR}/skipbyexitcode.cmake
                       VERBATIM)
  endforeach()
endfunction()
