# Helpers that keep each module's CMakeLists.txt to a few lines.
#
# orvalo_module(NAME <target> [SOURCES ...] [DEPS ...] [GROUP <property>])
#   A static library of one module. Its sources are the given files, or every
#   *.cc in the calling folder when none are given. The module's public
#   include root is the folder named by ORVALO_INCLUDE_ROOT (set by the
#   component's CMakeLists.txt), so headers are included as "<module>/<file>.h".
#   GROUP names a global property that collects the component's modules.
#
# orvalo_tests(NAME <target> [SOURCES ...] DEPS ...)
#   A GoogleTest executable (every *_test.cc in ./tests when no sources are
#   given) registered with CTest.
function(orvalo_module)
  cmake_parse_arguments(M "" "NAME;GROUP" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_library(${M_NAME} STATIC ${M_SOURCES})
  target_include_directories(${M_NAME} PUBLIC ${ORVALO_INCLUDE_ROOT})
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} Threads::Threads)
  if(M_GROUP)
    set_property(GLOBAL APPEND PROPERTY ${M_GROUP} ${M_NAME})
  endif()
endfunction()

function(orvalo_tests)
  if(NOT ORVALO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    ORVALO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORVALO_BIN_DIR="${ORVALO_RUNTIME_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# Adds every subfolder of DIR that has a CMakeLists.txt, in name order.
function(orvalo_add_module_folders DIR)
  file(GLOB children LIST_DIRECTORIES true ${DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
