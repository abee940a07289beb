# Shared build rules for every Tavrin target.

# Compile options every target of ours gets: strict warnings, and Qt's strict string and keyword rules.
function(tavrin_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(TAVRIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports false -Wrestrict warnings inside std::string at -O2 and above (GCC bug 105329).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_CAST_TO_ASCII
    QT_NO_FOREACH QT_USE_QSTRINGBUILDER)
endfunction()

# Adds every immediate sub-folder of the current source folder that has a CMakeLists.txt, in name order.
function(tavrin_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tavrin_add_tests(<name> SOURCES ... LIBRARIES ... [GUI] [DESKTOP] [TRAY] [AUDIO] [KEYBOARD])
# One GoogleTest executable, registered with ctest: a GUI or AUDIO executable case by case (each case a
# process of its own), any other suite by suite (each suite a process of its own, its cases one after the
# other). Every test runs with a temporary HOME and XDG folders made by the test main, emptied after each
# case. Tests without GUI run on Qt's offscreen platform; GUI tests need the X server that `make test`
# starts. GUI with DESKTOP: each test runs on a private 1920 × 1080 X server with a window manager, where
# it may start a compositor (testing/PrivateDesktop.h).
#
# Each test carries one ctest label: "gui" or "unit", with "-tray" and "-audio" appended as needed
# ("gui-tray"). ctest matches labels as regular expressions, so `ctest -L gui`, `-LE gui` and `-L tray`
# select as expected. (One label, because list-valued properties do not survive gtest_discover_tests.)
#
# FULL_STACKS: in the sanitizer build, record every allocation's whole stack (slower). For tests that
# run GStreamer: GLib and GStreamer are built without frame pointers, so the fast unwinder stops at
# their first frame and a leak of ours could not be told from one of theirs.
function(tavrin_add_tests name)
  cmake_parse_arguments(ARG "GUI;DESKTOP;TRAY;AUDIO;KEYBOARD;POINTER;FULL_STACKS" "" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  if(ARG_GUI)
    set(gui true)
    set(label gui)
  else()
    set(gui false)
    set(label unit)
  endif()
  if(ARG_DESKTOP)
    set(desktop true)
  else()
    set(desktop false)
  endif()
  set(config "${CMAKE_CURRENT_BINARY_DIR}/${name}_config.cpp")
  file(CONFIGURE OUTPUT "${config}" CONTENT [=[
#include "testing/TestMain.h"
const tavrin::testing::TestConfig tavrin::testing::testConfig{@gui@, @desktop@, "@PROJECT_SOURCE_DIR@", "@PROJECT_BINARY_DIR@"};
]=] @ONLY)
  add_executable(${name} ${ARG_SOURCES} "${config}")
  tavrin_target_defaults(${name})
  target_link_libraries(${name} PRIVATE TavrinTestMain ${ARG_LIBRARIES})
  set(extra)
  if(ARG_TRAY)
    string(APPEND label -tray)
  endif()
  if(ARG_AUDIO)
    string(APPEND label -audio)
    # Audio tests share the one sound server and add and remove devices on it; run them one by one.
    list(APPEND extra RESOURCE_LOCK sound-server)
  endif()
  if(ARG_TRAY OR ARG_KEYBOARD OR ARG_POINTER)
    # Tray tests share the one tray host (its few icon slots) and move the pointer; keyboard tests give a
    # window the keyboard focus of the shared X server; pointer tests move the pointer and click. Either
    # would disturb the others: one at a time.
    list(APPEND extra RESOURCE_LOCK desktop-input)
  endif()
  # The order ctest starts tests in, highest cost first, while it has no timings of an earlier run (a
  # clean clone, as in CI): the tests that must run one at a time first, so that their chain runs beside
  # the others instead of alone at the end with the other cores idle; then the GUI tests, each seconds
  # long; then the unit tests, each a fraction of a second, which fill the gaps.
  if(ARG_AUDIO OR ARG_TRAY OR ARG_KEYBOARD OR ARG_POINTER)
    list(APPEND extra COST 100)
  elseif(ARG_GUI)
    list(APPEND extra COST 10)
  endif()
  if(ARG_FULL_STACKS AND TAVRIN_SANITIZE)
    list(APPEND extra ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
  endif()
  # The sanitizers' checks make a test two to three times slower: its ceiling grows with it. Each attempt
  # at a test writes its reports to a folder of its own (scripts/sanitize/attempt.sh).
  if(TAVRIN_SANITIZE)
    set(timeout 360)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/sanitize/attempt.sh)
  else()
    set(timeout 120)
  endif()
  if(ARG_GUI OR ARG_AUDIO)
    # Windows, the desktop, the sound server: each case in a process of its own, as it was written for.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT ${timeout} ${extra})
    return()
  endif()
  # Unit tests: one ctest test per GoogleTest suite (cmake/TavrinTestSuites.cmake). A process start is
  # most of a unit case's time (0.2 s of a core in the Debug build, 0.5 s in the sanitizer build); the test
  # main empties HOME after each case, so a case finds no more than a process of its own would. A suite
  # gets a case's limit for each case, twice a case's limit at most: the slowest suite takes 23 s in the
  # sanitizer build on two cores.
  set(properties LABELS ${label} ${extra})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  set(script "${PROJECT_SOURCE_DIR}/cmake/TavrinTestSuites.cmake")
  get_target_property(emulator ${name} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
  endif()
  math(EXPR ceiling "${timeout} * 2")
  string(JOIN "]==] [==[" quoted_properties ${properties})
  file(GENERATE OUTPUT "${include_file}" CONTENT "\
if(EXISTS [==[$<TARGET_FILE:${name}>]==])
  if(NOT EXISTS [==[${list_file}]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN [==[${include_file}]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN [==[${script}]==])
    include([==[${script}]==])
    tavrin_write_suite_tests(
      EXECUTABLE [==[$<TARGET_FILE:${name}>]==]
      EMULATOR [==[${emulator}]==]
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      OUTPUT [==[${list_file}]==]
      CASE_TIMEOUT ${timeout} TIMEOUT_CEILING ${ceiling} LIST_TIMEOUT 60
      PROPERTIES [==[${quoted_properties}]==])
  endif()
  include([==[${list_file}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
