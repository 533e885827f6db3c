# veltrane_library(NAME <target> ALIAS <alias> DEPS <public deps...> [PRIVATE <deps...>]
#                  [FIND_DEPENDENCIES <find_dependency arguments>])
# One shared library per folder: sources from src/ (grouped in subfolders where the library is
# large), headers from inc/, tests from test/. Installed and exported as a component of the
# Veltrane package (its alias's name: Veltrane::Aux is the component Aux), with a pkg-config
# file of the library's name (VeltraneAux.pc). FIND_DEPENDENCIES names a package that the
# library's public dependencies need in a downstream project beyond those the package
# configuration finds already, e.g. FIND_DEPENDENCIES TBB.
function(veltrane_library)
  cmake_parse_arguments(V "" "NAME;ALIAS" "DEPS;PRIVATE;FIND_DEPENDENCIES" ${ARGN})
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
  if(V_FIND_DEPENDENCIES)
    list(JOIN V_FIND_DEPENDENCIES " " _args)
    set_property(GLOBAL APPEND PROPERTY VELTRANE_FIND_DEPENDENCIES "find_dependency(${_args})")
  endif()
  veltrane_pkgconfig(${V_NAME} ${V_DEPS})
endfunction()

# veltrane_pkgconfig(<target> <public deps...>): install <target>.pc, relocatable (paths from
# its own directory), requiring the pkg-config modules of the public dependencies.
function(veltrane_pkgconfig target)
  # Public dependencies as pkg-config modules or linker flags.
  set(_modules "Eigen3::Eigen=eigen3" "JsonCpp::JsonCpp=jsoncpp" "jsoncpp_lib=jsoncpp"
    "spdlog::spdlog=spdlog" "TBB::tbb=tbb" "Boost::headers=" "Threads::Threads=")
  set(_requires)
  set(_libs)
  foreach(_dep IN LISTS ARGN)
    if(_dep MATCHES "^Veltrane::(.*)$")
      get_target_property(_real ${_dep} ALIASED_TARGET)
      list(APPEND _requires ${_real})
    elseif(_dep MATCHES "^Boost::(.*)$" AND NOT _dep STREQUAL "Boost::headers")
      list(APPEND _libs "-lboost_${CMAKE_MATCH_1}")
    elseif(_dep STREQUAL "Threads::Threads")
      list(APPEND _libs "-pthread")
    elseif(NOT _dep MATCHES "::")
      list(APPEND _libs "-l${_dep}") # a plain library name (dl)
    else()
      set(_found FALSE)
      foreach(_entry IN LISTS _modules)
        string(REPLACE "=" ";" _pair "${_entry}")
        list(GET _pair 0 _name)
        if(_name STREQUAL _dep)
          set(_found TRUE)
          list(LENGTH _pair _len)
          if(_len GREATER 1)
            list(GET _pair 1 _module)
            list(APPEND _requires ${_module})
          endif()
        endif()
      endforeach()
      if(NOT _found)
        message(WARNING "${target}.pc: no pkg-config module known for ${_dep}; add it to "
          "veltrane_pkgconfig() in cmake/VeltraneLibrary.cmake")
      endif()
    endif()
  endforeach()
  list(JOIN _requires " " _requires)
  list(JOIN _libs " " _libs)
  file(RELATIVE_PATH _up ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" _up "${_up}")
  file(RELATIVE_PATH _libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH _incdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  set(_defs "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>>")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc CONTENT
"prefix=\${pcfiledir}/${_up}
libdir=\${prefix}/${_libdir}
includedir=\${prefix}/${_incdir}

Name: ${target}
Description: Veltrane toolkit library ${target}
Version: ${PROJECT_VERSION}
Requires: ${_requires}
Cflags: -I\${includedir}$<$<BOOL:${_defs}>: -D$<JOIN:${_defs}, -D>>
Libs: -L\${libdir} -l${target} ${_libs}
")
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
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
