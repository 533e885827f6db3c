# veltrane_library(NAME <target> ALIAS <alias> DEPS <public deps...> [PRIVATE <deps...>])
# One shared library per folder: sources from src/ (grouped in subfolders where the library is
# large), headers from inc/, tests from test/.
function(veltrane_library)
  cmake_parse_arguments(V "" "NAME;ALIAS" "DEPS;PRIVATE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cxx)
  add_library(${V_NAME} SHARED ${_srcs})
  add_library(${V_ALIAS} ALIAS ${V_NAME})
  target_include_directories(${V_NAME} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/inc>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${V_NAME} PUBLIC ${V_DEPS} PRIVATE ${V_PRIVATE})
  # Installed under the alias's name: Veltrane::Aux, not Veltrane::VeltraneAux.
  string(REGEX REPLACE "^.*::" "" _export_name ${V_ALIAS})
  set_target_properties(${V_NAME} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${_export_name})
  install(TARGETS ${V_NAME} EXPORT VeltraneTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/inc/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# veltrane_tests(NAME <exe> LIBS <libs...>): one GoogleTest executable of test/**.cxx, except
# test/host/ (programs of their own).
function(veltrane_tests)
  cmake_parse_arguments(V "" "NAME" "LIBS" ${ARGN})
  if(NOT VELTRANE_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE _tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cxx)
  list(FILTER _tsrcs EXCLUDE REGEX "/test/host/")
  # Under ThreadSanitizer only the threaded suites run (make test-tsan): the program holds just
  # the files that define suites named *Threaded*.
  if(VELTRANE_SANITIZE MATCHES "thread")
    set(_threaded)
    foreach(_src IN LISTS _tsrcs)
      file(STRINGS ${_src} _hits REGEX "TEST(_F|_P)?\\([A-Za-z0-9_]*Threaded")
      if(_hits)
        list(APPEND _threaded ${_src})
      endif()
    endforeach()
    set(_tsrcs ${_threaded})
  endif()
  if(NOT _tsrcs)
    return()
  endif()
  add_executable(${V_NAME} ${_tsrcs})
  # src/ for the tests of internal kernels (detail/ headers).
  target_include_directories(${V_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test
    ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${V_NAME} PRIVATE ${V_LIBS} Veltrane::TestSupport GTest::gtest GTest::gmock
    GTest::gtest_main Threads::Threads)
  target_compile_definitions(${V_NAME} PRIVATE VELTRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELTRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  veltrane_discover_tests(${V_NAME})
endfunction()

# veltrane_discover_tests(<target>): register a GoogleTest executable's tests with ctest, run
# (and discovered) under the test environment VELTRANE_TEST_ENV. The environment goes through
# `cmake -E env` because gtest_discover_tests passes on only the first entry of a list-valued
# ENVIRONMENT property.
function(veltrane_discover_tests target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env ${VELTRANE_TEST_ENV})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
endfunction()
