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
function(toolkit_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TOOLKIT_BIN_DIR="${TOOLKIT_BIN_DIR}"
    TOOLKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOOLKIT_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# toolkit_targets_below(<dir> <out-var>): every target defined in <dir> and
# in the directories below it.
function(toolkit_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    toolkit_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# toolkit_include_layers_test(): every library gets the whole source tree as
# include path, so an include against the layering would still compile.
# Writes each library's folder and the project libraries it links to
# build/include_layers.txt and registers the test that scans the #include
# lines of every library folder against them (tools/check_include_layers.py).
# Called once, after every component has been added.
function(toolkit_include_layers_test)
  toolkit_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|OBJECT|MODULE)_LIBRARY$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    get_target_property(linked ${target} LINK_LIBRARIES)
    set(libraries "")
    foreach(item IN LISTS linked)
      if(TARGET ${item})
        list(APPEND libraries ${item})
      endif()
    endforeach()
    list(JOIN libraries " " libraries)
    string(APPEND lines "${folder} ${target} ${libraries}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/include_layers.txt "${lines}")
  add_test(NAME layers.includes_follow_library_links
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check_include_layers.py
                   ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/include_layers.txt)
endfunction()
