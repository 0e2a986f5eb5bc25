# Run as a script after a test program is linked: lists its tests and writes one CTest entry per
# test suite, so that a suite runs in one process (a sanitizer process costs about a second just
# to start) while `ctest -R <Suite>` still selects it and a failure still names the case.
#
# Inputs: TEST_EXE, CTEST_FILE, WORKING_DIR, SOURCE_DIR.

execute_process(
  COMMAND "${TEST_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_error
  RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "listing the tests of ${TEST_EXE} failed (${status}):\n${listing}\n${listing_error}")
endif()

# Suites are the unindented lines ("Suite." or "Prefix/Suite.  # TypeParam = …").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(script "# Generated from ${TEST_EXE}; one test per suite.\n")
foreach(suite IN LISTS suites)
  string(APPEND script
    "add_test([=[${suite}]=] [=[${TEST_EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKING_DIR}]=]"
    " ENVIRONMENT [=[KX_SOURCE_DIR=${SOURCE_DIR}]=])\n")
endforeach()
list(LENGTH suites count)
if(count EQUAL 0)
  string(APPEND script "message(WARNING [=[${TEST_EXE} has no tests]=])\n")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
