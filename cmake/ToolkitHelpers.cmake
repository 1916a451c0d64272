# Shared helpers for the components' CMakeLists.txt files.

set(TOOLKIT_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

# toolkit_program(<target>): the program lands in build/bin under its own name.
function(toolkit_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLKIT_BIN_DIR})
endfunction()

# toolkit_gtest(<name> SOURCES ... [LIBS ...] [DEPENDS program ...])
# A GoogleTest program registered with CTest. Tests see where the built
# programs are (TOOLKIT_BIN_DIR) and where the sources are
# (TOOLKIT_SOURCE_DIR, TOOLKIT_TEST_DIR for the test's own folder), so
# end-to-end tests can run a program on fixtures that sit beside them.
# Every one links the shared test helpers (testsupport/test_support.hpp).
function(toolkit_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} toolkit_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TOOLKIT_BIN_DIR="${TOOLKIT_BIN_DIR}"
    TOOLKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOOLKIT_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
