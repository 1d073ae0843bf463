# Turns the build settings into a generated header. The CA file's text is compiled in, so the
# client never reads a trust file at run time.
set(_ca_pem "")
if(CORVALIX_SERVICE_CA)
  if(NOT EXISTS "${CORVALIX_SERVICE_CA}")
    message(FATAL_ERROR "CORVALIX_SERVICE_CA names a missing file: ${CORVALIX_SERVICE_CA}")
  endif()
  file(READ "${CORVALIX_SERVICE_CA}" _ca_pem)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CORVALIX_SERVICE_CA}")
endif()
set(CORVALIX_SERVICE_CA_PEM "${_ca_pem}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/corvalix/build_settings.h @ONLY)
add_library(corvalix_settings INTERFACE)
target_include_directories(corvalix_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
