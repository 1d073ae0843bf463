# corvalix_add_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT s])
# A Qt Test executable registered with CTest, run offscreen.
function(corvalix_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  corvalix_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1;CORVALIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};CORVALIX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
