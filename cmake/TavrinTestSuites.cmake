# Registers the tests of one GoogleTest executable with ctest, one ctest test per GoogleTest suite.
# ctest runs this before the tests (the executable's TEST_INCLUDE_FILES entry, written by
# tavrin_add_tests in cmake/Tavrin.cmake), whenever the executable is newer than the list it wrote: it
# asks the executable for its tests (--gtest_list_tests) and writes an add_test and set_tests_properties
# for each suite, which runs as `<emulator> <executable> --gtest_filter=<suite>.*`.
#
# A suite's test is named as GoogleTest names the suite: `Suite`, `Prefix/Suite` for an instantiation of
# a parameterised suite, `Suite/0` for a typed one. Its cases run one after the other in one process;
# GoogleTest leaves out a disabled case (DISABLED_ before its name or its suite's), and a suite whose
# cases are all disabled is registered DISABLED. A suite whose every case that ran was skipped exits
# with 77 (testing/TestMain.cpp), which ctest reports as skipped: ctest's usual skip pattern
# ("[  SKIPPED ]" in the output) would hide a failed case beside a skipped one.
#
# Its time limit is the cases' limit for each case, up to TIMEOUT_CEILING: a suite that hangs stops
# there. Its COST (the order ctest starts tests in while it has no timings of its own) grows with its
# number of cases, so that the long suites start before the short ones that fill the gaps at the end.

# Writes `command(<arguments, each quoted as it is>)` to the list of tests.
function(_tavrin_suites_command out command)
  set(line "${command}(")
  foreach(arg IN LISTS ARGN)
    string(APPEND line " [==[${arg}]==]")
  endforeach()
  string(APPEND ${out} "${line})\n")
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

function(tavrin_write_suite_tests)
  cmake_parse_arguments(ARG "" "EXECUTABLE;EMULATOR;WORKING_DIRECTORY;OUTPUT;CASE_TIMEOUT;TIMEOUT_CEILING;LIST_TIMEOUT"
    "PROPERTIES" ${ARGN})
  execute_process(COMMAND ${ARG_EMULATOR} "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}" TIMEOUT ${ARG_LIST_TIMEOUT}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARG_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()

  # Only the suites' names and the cases' names matter here, and neither holds brackets or semicolons;
  # a parameter's value after "#" may, so they are replaced before the text becomes a list of lines.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "[" "(" listing "${listing}")
  string(REPLACE "]" ")" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(suites)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(enabled_${suite} 0)
      set(suite_disabled FALSE)
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite_disabled TRUE)
      endif()
    elseif(line MATCHES "^  ([^ ]+)" AND suite)
      if(NOT suite_disabled AND NOT CMAKE_MATCH_1 MATCHES "(^|/)DISABLED_")
        math(EXPR enabled_${suite} "${enabled_${suite}} + 1")
      endif()
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${ARG_EXECUTABLE} lists no tests:\n${listing}")
  endif()

  set(script "")
  foreach(suite IN LISTS suites)
    set(cases ${enabled_${suite}})
    if(cases EQUAL 0)
      set(cases 1)
    endif()
    math(EXPR timeout "${ARG_CASE_TIMEOUT} * ${cases}")
    if(timeout GREATER ARG_TIMEOUT_CEILING)
      set(timeout ${ARG_TIMEOUT_CEILING})
    endif()
    # Below 10, the cost of a GUI test (cmake/Tavrin.cmake), for any suite of fewer than 1,000 cases.
    set(cost_hundredths ${cases})
    if(cost_hundredths GREATER 999)
      set(cost_hundredths 999)
    endif()
    if(cost_hundredths LESS 10)
      set(cost "0.0${cost_hundredths}")
    elseif(cost_hundredths LESS 100)
      set(cost "0.${cost_hundredths}")
    else()
      string(REGEX REPLACE "(..)$" ".\\1" cost "${cost_hundredths}")
    endif()
    _tavrin_suites_command(script add_test "${suite}" ${ARG_EMULATOR} "${ARG_EXECUTABLE}" "--gtest_filter=${suite}.*")
    _tavrin_suites_command(script set_tests_properties "${suite}" PROPERTIES
      WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}" SKIP_RETURN_CODE 77 TIMEOUT ${timeout} COST ${cost}
      ${ARG_PROPERTIES})
    if(enabled_${suite} EQUAL 0)
      _tavrin_suites_command(script set_tests_properties "${suite}" PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  file(WRITE "${ARG_OUTPUT}" "${script}")
endfunction()
