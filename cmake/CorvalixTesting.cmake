# Every test's CTest TIMEOUT is a hang detector: its own limit (at least three times what it takes on
# a fully loaded machine) times CORVALIX_TEST_TIMEOUT_SCALE. CTest's --timeout only reaches tests
# without a TIMEOUT property, so a slower machine raises the scale at configure time instead.
set(CORVALIX_TEST_TIMEOUT_SCALE 1 CACHE STRING "Multiplier for every test's CTest TIMEOUT")
if(NOT CORVALIX_TEST_TIMEOUT_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "CORVALIX_TEST_TIMEOUT_SCALE must be a positive whole number")
endif()

# corvalix_test_timeout(NAME seconds): sets a test's TIMEOUT to seconds times the scale.
function(corvalix_test_timeout name seconds)
  math(EXPR scaled "${seconds} * ${CORVALIX_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${scaled})
endfunction()

# Every QTRY_* without its own limit waits as long as only a hang would take (see the header).
function(corvalix_test_try_limits target)
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/try_limits.h)
endfunction()

# corvalix_add_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT s])
# A Qt Test executable registered with CTest, run offscreen.
function(corvalix_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  corvalix_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  corvalix_test_try_limits(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Qt Test's own per-function limit (five minutes by default) follows the test's limit.
  math(EXPR function_ms "${T_TIMEOUT} * ${CORVALIX_TEST_TIMEOUT_SCALE} * 1000")
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}"
    ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${function_ms};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1;CORVALIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};CORVALIX_BINARY_DIR=${CMAKE_BINARY_DIR}")
  corvalix_test_timeout(${T_NAME} ${T_TIMEOUT})
endfunction()
