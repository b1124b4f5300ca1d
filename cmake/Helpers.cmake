# korvu_library(<name> [DEPS targets...]): a static library of every .cpp in the
# calling folder; an interface library while the folder holds headers only.
function(korvu_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# korvu_tests(<name> [DEPS targets...] [PROGRAMS targets...]): one GoogleTest
# executable of every .cpp in the calling folder, registered with CTest. PROGRAMS are
# the programs its whole-program tests run: building the tests builds them too, so no
# test runs a stale one.
function(korvu_tests name)
  cmake_parse_arguments(A "" "" "DEPS;PROGRAMS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KORVU_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    KORVU_BIN_DIR="${PROJECT_BINARY_DIR}")
  if(A_PROGRAMS)
    add_dependencies(${name} ${A_PROGRAMS})
  endif()
  # A test's bound; ThreadSanitizer runs the large searches several times slower, and a
  # busy machine slower still.
  set(timeout 600)
  if(KORVU_SANITIZE STREQUAL "thread")
    set(timeout 1800)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()
